#pragma once
// Drives the main window in window tests as the person would: the window
// with its connect dialog, answered by a script (TScriptedDialogs), connected
// through the dialog; reads back the status bar's texts, the tree and the
// file list. Also the server transcript helper the window tests share.

#include "dialogs/Login.h"
#include "dialogs/SettingsDialog.h"
#include "ScriptedDialogs.h"
#include "ScriptedFtpServer.h"
#include "TestConfigFolder.h"
#include "WindowParts.h"
#include "window/main.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

// Commands as the server received them.
using TCommands = std::vector<std::string>;

// The commands that the server received after the first `first`, without
// the PORT commands (their addresses change from run to run).
inline TCommands CommandsFrom(const TScriptedFtpServer& server, std::size_t first) {
  const auto all = server.Commands();
  TCommands tail;
  for (std::size_t i = first; i < all.size(); ++i)
    if (all[i].rfind("PORT ", 0) != 0)
      tail.push_back(all[i]);
  return tail;
}

namespace QTest {
// Prints a transcript as "[USER u][PASS p]..." when a comparison fails.
template <>
inline char* toString(const TCommands& commands) {
  std::string text;
  for (const std::string& c : commands)
    text += "[" + c + "]";
  return qstrdup(text.c_str());
}
}  // namespace QTest

// The windows that a driver drives, made before the driver reaches their parts.
struct TDrivenWindows {
  // First, so that the windows only ever see the test's own folder.
  TTestConfigFolder Config;
  TScriptedDialogs Dialogs;
  TfmLogin Login{Dialogs};
  TfmMain Main{Dialogs, Login};
};

class TWindowDriver : public TDrivenWindows, public TWindowParts {
 public:
  // Every text that the status bar's panel 0 got, in order.
  QSignalSpy Panel{StatusPanel(), &TStatusPanel::PanelTextChanged};

  // Shown, so the tree has a layout to click on.
  TWindowDriver() : TWindowParts(Main) { Main.show(); }

  // Connect through the dialog: fills it in and presses its Connect button.
  void Connect(const QString& server, const QString& user = "u", const QString& password = "p") {
    Dialogs.ModalAnswers.push_back([=, this](QDialog&) {
      Login.edServer->setText(server);
      Login.edLogin->setText(user);
      Login.edPassword->setText(password);
      QTest::mouseClick(Login.bbConnect, Qt::LeftButton);
    });
    Login1()->trigger();
  }
  // Several files, folders, drops and edited files as one batch on the
  // browsing session, as the settings can ask, instead of in the queue.
  void BatchesOnTheSession() {
    TAppSettings settings = Session().Settings();
    settings.QueueSeveral = false;
    Session().ApplySettings(settings);
  }
  // Connect to a server on this loopback port.
  void Connect(int port, const QString& user = "u", const QString& password = "p") {
    Connect(QString("127.0.0.1:%1").arg(port), user, password);
  }
  void Connect(const TScriptedFtpServer& server) { Connect(server.Port()); }

  // Passive data connections, chosen in the Settings dialog: pyftpdlib's
  // active ones can lose a waiting PORT of one session when another ends.
  void GoPassive() {
    Dialogs.ModalAnswers.push_back([](QDialog& dialog) {
      auto& settings = static_cast<TfmSettings&>(dialog);
      settings.cbDataMode->setCurrentIndex(2);
      QTest::mouseClick(settings.bbButtons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Settings1()->trigger();
  }
  // Whether a message told so far holds `text`.
  bool Told(const QString& text) const {
    for (const TScriptedDialogs::TMessage& message : Dialogs.Messages)
      if (message.Text.contains(text))
        return true;
    return false;
  }

  // The texts of Panel, in order.
  QStringList PanelTexts() const {
    QStringList texts;
    for (const QList<QVariant>& call : Panel)
      texts << call.at(0).toString();
    return texts;
  }
  // The texts of the node's children (of the top level when null).
  QStringList Tree(QTreeWidgetItem* parent = nullptr) const {
    QStringList texts;
    const int count = parent ? parent->childCount() : tvDir()->topLevelItemCount();
    for (int i = 0; i < count; ++i)
      texts << (parent ? parent->child(i) : tvDir()->topLevelItem(i))->text(0);
    return texts;
  }
  // The file list's lines.
  QStringList Files() const {
    QStringList texts;
    for (int i = 0; i < ListBox1()->count(); ++i)
      texts << ListBox1()->item(i)->text();
    return texts;
  }
  // The tree node at a path of node texts joined by "/" ("a/b"), or null.
  QTreeWidgetItem* Node(const QString& path) const {
    QTreeWidgetItem* node = nullptr;
    for (const QString& name : path.split('/')) {
      const int count = node ? node->childCount() : tvDir()->topLevelItemCount();
      QTreeWidgetItem* found = nullptr;
      for (int i = 0; i < count && !found; ++i) {
        QTreeWidgetItem* child = node ? node->child(i) : tvDir()->topLevelItem(i);
        if (child->text(0) == name)
          found = child;
      }
      if (!found)
        return nullptr;
      node = found;
    }
    return node;
  }
  // Clicks the node with the mouse, as the person would (it is selected and entered).
  void Click(const QString& path) {
    QTreeWidgetItem* node = Node(path);
    QVERIFY2(node, qPrintable(path));
    tvDir()->scrollToItem(node);
    const QRect rect = tvDir()->visualItemRect(node);
    QTest::mouseClick(tvDir()->viewport(), Qt::LeftButton, {}, rect.center());
  }
  // Selects the node and enters it as one command; false when there is no
  // such node or the command was refused.
  bool Enter(const QString& path) {
    QTreeWidgetItem* node = Node(path);
    if (!node)
      return false;
    tvDir()->setCurrentItem(node);
    return RunCommand([this] { tvDirClick(); });
  }
  // Selects the file list's line of this remote file name; false when none has it.
  bool SelectFile(const std::string& name) {
    for (int row = 0; row < ListBox1()->count(); ++row)
      if (FileNameOfLine(row) == name) {
        ListBox1()->setCurrentRow(row);
        return true;
      }
    return false;
  }
};
