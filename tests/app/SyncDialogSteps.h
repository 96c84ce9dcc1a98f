// Steps in the Synchronize dialog that the window's synchronize tests share:
// open it from the File menu and act in it, and compare.
#pragma once

#include "WindowDriver.h"

#include "window/sync/SyncCommands.h"
#include "window/sync/SyncDialog.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <functional>

// Clicks Compare and waits until the preview is there.
inline void Compare(TfmSynchronize& dialog) {
  QTest::mouseClick(dialog.btCompare, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(dialog.btCompare->isEnabled(), 20000);
  QVERIFY2(dialog.laStatus->text() == "Compared.", qPrintable(dialog.laStatus->text()));
}

// Runs `inside` in the Synchronize dialog opened from the File menu; the
// dialog is closed at the end, or else left as it is (the test's dialogs
// then hide it, without its end).
inline void InDialog(TWindowDriver& w, const std::function<void(TfmSynchronize&)>& inside, bool close = true) {
  bool shown = false;
  w.Dialogs.ModalAnswers.push_back([&](QDialog& dialog) {
    shown = true;
    auto& sync = static_cast<TfmSynchronize&>(dialog);
    inside(sync);
    if (close)
      QTest::mouseClick(sync.btClose, Qt::LeftButton);
  });
  w.File1()->popup(QPoint());
  QVERIFY(w.Sync()->mnSynchronize->isEnabled());
  w.File1()->hide();
  w.Sync()->mnSynchronize->trigger();
  QVERIFY(shown);
}
