/*
 * Builds a fixed-size dialog from child widgets at hard-coded pixel positions and paints a
 * vertical colour gradient behind them. The constructor sets the font and size before
 * CreateComponents makes the labels, and ShowAboutBox replaces the version text before each modal
 * run. A click on the address label passes through eventFilter to laURLClick and leaves through
 * the replaceable OpenLink. Painting works from the current height, so an instance resized after
 * construction is still filled.
 */
#include "dialogs/about.h"

#include "dialogs/Dialogs.h"
#include "core/utils.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>


const char* const TfmAbout::kHomePage = "https://vondrel.example.org/";

namespace {

// The windows' 8-point font: 11 pixels high, the system's sans-serif face.
QFont FormFont(QFont font) {
  // Pixels, not points: the widget positions are in pixels too, so the text keeps its proportion
  // to them whatever the screen's font resolution.
  font.setPixelSize(11);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

}  // namespace

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
  OpenLink = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  // Must precede CreateComponents: the labels inherit this font, and adjustSize measures their
  // text with it.
  setFont(FormFont(font()));
  setFixedSize(kClientWidth, kClientHeight);
  CreateComponents();
}

void TfmAbout::CreateComponents() {
  // The logo is drawn at its own size from the box's corner; the box, 5 pixels
  // narrower than the picture, cuts off its right edge.
  Image1 = new QLabel(this);
  Image1->setGeometry(68, 17, 145, 30);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/logo.jpg")));

  // The text is only a placeholder until a caller sets the real version.
  laVersion = MakeLabel(this, QStringLiteral("laVersion"), 98, 65);
  laVersion->setFixedSize(81, 13);
  laVersion->setAlignment(Qt::AlignCenter);

  Label3 = MakeLabel(this, QStringLiteral("Written by the Vondrel FTP Client team"), 31, 90);

  laURL = MakeLabel(this, QString::fromLatin1(kHomePage), 53, 112);
  QFont link = font();
  link.setUnderline(true);
  laURL->setFont(link);
  QPalette blue = laURL->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  laURL->setPalette(blue);
  laURL->adjustSize();
  laURL->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so eventFilter picks the mouse release out of the label's
  // events.
  laURL->installEventFilter(this);

  StaticText1 = new QLabel(QStringLiteral("Built with Qt 6"), this);
  StaticText1->setGeometry(76, 136, 117, 17);
  StaticText1->setAlignment(Qt::AlignCenter);
  StaticText1->setFrameStyle(QFrame::Box | QFrame::Plain);
  StaticText1->setAutoFillBackground(true);
  QFont italic = font();
  italic.setItalic(true);
  StaticText1->setFont(italic);
  QPalette silver = StaticText1->palette();
  silver.setColor(QPalette::Window, QColor(192, 192, 192));
  silver.setColor(QPalette::WindowText, QColor(64, 31, 133));
  StaticText1->setPalette(silver);

  bbClose = new QPushButton(QStringLiteral("&Close"), this);
  bbClose->setGeometry(95, 164, 75, 25);
  bbClose->setFocus();
  connect(bbClose, &QPushButton::clicked, this, &TfmAbout::bbCloseClick);
}

QString TfmAbout::VersionCaption(quint16 major, quint16 minor, quint16 release) {
  return QStringLiteral("Version: %1.%2.%3").arg(major).arg(minor).arg(release);
}

int TfmAbout::GradientBandHeight(int clientHeight) {
  // Adding 255 before the integer division rounds up: 197 gives 452 / 256 = 1, and 257 gives 2.
  // Rounding down would give 0 for 197 and paint nothing.
  return (clientHeight + 255) / 256;
}

QColor TfmAbout::GradientBandColour(int band) {
  // Integer division keeps each channel within 255: band 0 is (140, 120, 120) and band 255 is
  // (225, 247, 247).
  return QColor(140 + band / 3, 120 + band / 2, 120 + band / 2);
}

void TfmAbout::FormPaint() {
  QPainter painter(this);
  const int bandHeight = GradientBandHeight(height());
  // Bands below the bottom edge are clipped. At height 197 the last visible one is band 196,
  // colour (205, 218, 218).
  for (int i = 0; i <= 255; ++i)
    painter.fillRect(0, i * bandHeight, width(), bandHeight, GradientBandColour(i));
}

void TfmAbout::paintEvent(QPaintEvent*) {
  FormPaint();
}

void TfmAbout::showEvent(QShowEvent* event) {
  // Centred on the screen whenever it is shown.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == laURL && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    laURLClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfmAbout::laURLClick() {
  // The label's text is itself the address opened, so rewording the label changes the target.
  OpenLink(laURL->text());
}

void TfmAbout::bbCloseClick() {
  reject();
}

void ShowAboutBox(TDialogs& dialogs, TfmAbout*& box, QWidget* owner, const QString& programFile) {
  quint16 major = 0, minor = 0, release = 0, build = 0;
  ReadFileVersion(programFile, major, minor, release, build);
  // A later call reuses the box, so its owner argument then has no effect.
  if (!box)
    box = new TfmAbout(owner);
  box->laVersion->setText(TfmAbout::VersionCaption(major, minor, release));
  dialogs.ShowModal(*box);
}
