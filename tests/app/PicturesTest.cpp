// The windows' pictures on a screen scaled to 200 %, and on a dark desktop:
// each comes in the version drawn at twice its size, laid out at its own
// size, and the glyphs that sit on the palette's colours keep enough pixels
// that stand out from a dark background.

#include "window/Pictures.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using TPictureGetter = std::function<QPixmap()>;

QPixmap GlyphPixmap(const QIcon& icon, const QSize& size) {
  return icon.pixmap(size, 2.0);
}

// The WCAG contrast ratio between two colours.
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

Q_DECLARE_METATYPE(TPictureGetter)

class PicturesTest : public QObject {
  Q_OBJECT

 private slots:
  void scaledScreen() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

  void doubledPictures_data() {
    QTest::addColumn<TPictureGetter>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("strip") << TPictureGetter(StripPicture) << QSize(500, 40);
    QTest::newRow("login") << TPictureGetter(LoginPicture) << QSize(54, 43);
    QTest::newRow("folder closed") << TPictureGetter(FolderClosedPicture) << QSize(16, 16);
    QTest::newRow("folder open") << TPictureGetter(FolderOpenPicture) << QSize(16, 16);
    QTest::newRow("padlock closed") << TPictureGetter(PadlockClosedPicture) << QSize(16, 16);
    QTest::newRow("padlock open") << TPictureGetter(PadlockOpenPicture) << QSize(16, 16);
    QTest::newRow("connect") << TPictureGetter([] {
      return GlyphPixmap(ConnectGlyph(), {16, 16});
    }) << QSize(16, 16);
    QTest::newRow("disconnect") << TPictureGetter([] {
      return GlyphPixmap(DisconnectGlyph(), {16, 16});
    }) << QSize(16, 16);
    QTest::newRow("cancel") << TPictureGetter([] {
      return GlyphPixmap(CancelGlyph(), {16, 16});
    }) << QSize(16, 16);
    QTest::newRow("up") << TPictureGetter([] {
      return GlyphPixmap(UpGlyph(), {22, 21});
    }) << QSize(22, 21);
  }

  // Sharp: every pixel of the screen is one of the picture's, none stretched.
  void doubledPictures() {
    QFETCH(TPictureGetter, picture);
    QFETCH(QSize, size);
    const QPixmap pixmap = picture();
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.size(), size * 2);
    QCOMPARE(pixmap.deviceIndependentSize().toSize(), size);
  }

  void readableOnADarkDesktop_data() {
    QTest::addColumn<TPictureGetter>("picture");
    QTest::newRow("folder closed") << TPictureGetter(FolderClosedPicture);
    QTest::newRow("folder open") << TPictureGetter(FolderOpenPicture);
    QTest::newRow("padlock closed") << TPictureGetter(PadlockClosedPicture);
    QTest::newRow("padlock open") << TPictureGetter(PadlockOpenPicture);
    QTest::newRow("connect") << TPictureGetter([] {
      return GlyphPixmap(ConnectGlyph(), {16, 16});
    });
    QTest::newRow("disconnect") << TPictureGetter([] {
      return GlyphPixmap(DisconnectGlyph(), {16, 16});
    });
    QTest::newRow("cancel") << TPictureGetter([] { return GlyphPixmap(CancelGlyph(), {16, 16}); });
    QTest::newRow("up") << TPictureGetter([] { return GlyphPixmap(UpGlyph(), {22, 21}); });
  }

  // A dark theme's window and button colour; a quarter of the picture's
  // opaque pixels stand out from it at 3:1 (what large text needs).
  void readableOnADarkDesktop() {
    QFETCH(TPictureGetter, picture);
    const QColor dark(0x2a, 0x2a, 0x2a);
    const QImage image = picture().toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, standingOut = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() < 128)
          continue;
        ++opaque;
        if (Contrast(pixel, dark) >= 3.0)
          ++standingOut;
      }
    QVERIFY(opaque > 0);
    QVERIFY2(standingOut * 4 >= opaque,
             qPrintable(QString("%1 of %2 pixels stand out").arg(standingOut).arg(opaque)));
  }
};

int main(int argc, char* argv[]) {
  // A screen scaled to 200 %, set before the application reads it.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  PicturesTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "PicturesTest.moc"
