#include "dialogs/splash.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

std::unique_ptr<TfmAbout> CreateSplash(quint16 major, quint16 minor, quint16 release) {
  auto splash = std::make_unique<TfmAbout>();
  splash->laVersion->setText(TfmAbout::VersionCaption(major, minor, release));
  // A bare panel keeps the box's outer size, less 50 pixels of height.
  splash->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  splash->bbClose->hide();
  splash->setFixedSize(TfmAbout::kDesignedOuterWidth, TfmAbout::kDesignedOuterHeight - 50);
  QPalette white = splash->palette();
  white.setColor(QPalette::Window, Qt::white);
  splash->setPalette(white);
  return splash;
}

void ShowSplash(TfmAbout& splash) {
  splash.show();
  // The window system maps the window asynchronously; until it is exposed a
  // paint would not reach the screen. Input stays unprocessed meanwhile.
  const QDeadlineTimer deadline(2000);
  while (splash.windowHandle() && !splash.windowHandle()->isExposed() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
  splash.repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
