#include "window/Pictures.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

// The resources are linked into a static library: this reference keeps them
// in the program and registers them.
static void LoadPictures() {
  static const bool loaded = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)loaded;
}

namespace {

// From this scale up, the picture drawn at twice the size is the sharper one.
constexpr qreal kDoubleFrom = 1.5;

QPixmap Picture(const QString& path) {
  LoadPictures();
  const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  const qreal scale = gui ? gui->devicePixelRatio() : 1.0;
  if (scale >= kDoubleFrom) {
    QString doubled = path;
    doubled.insert(doubled.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
    QPixmap pixmap(doubled);
    if (!pixmap.isNull()) {
      // Laid out at the small picture's size, drawn with all its pixels.
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return QPixmap(path);
}

QIcon TwoStateGlyph(const QString& normal, const QString& greyed) {
  QIcon icon(Picture(normal));
  icon.addPixmap(Picture(greyed), QIcon::Disabled);
  return icon;
}

}  // namespace

QIcon ConnectGlyph() {
  return TwoStateGlyph(QStringLiteral(":/pictures/connect.png"),
                       QStringLiteral(":/pictures/connect-disabled.png"));
}

QIcon DisconnectGlyph() {
  return TwoStateGlyph(QStringLiteral(":/pictures/disconnect.png"),
                       QStringLiteral(":/pictures/disconnect-disabled.png"));
}

QIcon CancelGlyph() {
  return TwoStateGlyph(QStringLiteral(":/pictures/cancel.png"),
                       QStringLiteral(":/pictures/cancel-disabled.png"));
}

QIcon UpGlyph() {
  return QIcon(Picture(QStringLiteral(":/pictures/up.png")));
}

QPixmap StripPicture() {
  return Picture(QStringLiteral(":/pictures/strip.jpg"));
}

QPixmap LoginPicture() {
  return Picture(QStringLiteral(":/pictures/login.png"));
}

QPixmap FolderClosedPicture() {
  return Picture(QStringLiteral(":/pictures/folder-closed.png"));
}

QPixmap FolderOpenPicture() {
  return Picture(QStringLiteral(":/pictures/folder-open.png"));
}

QPixmap PadlockClosedPicture() {
  return Picture(QStringLiteral(":/pictures/padlock-closed.png"));
}

QPixmap PadlockOpenPicture() {
  return Picture(QStringLiteral(":/pictures/padlock-open.png"));
}
