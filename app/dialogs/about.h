// The About box: the program's logo, version, credits and home-page link over
// a painted colour gradient. The start-up splash is another instance of it.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class TDialogs;

class TfmAbout : public QDialog {
  Q_OBJECT

public:
  // The box's designed client size, and its designed outer size: the client
  // area plus a dialog frame's borders (3 pixels) and caption bar (19).
  static constexpr int kClientWidth = 279;
  static constexpr int kClientHeight = 197;
  static constexpr int kDesignedOuterWidth = kClientWidth + 2 * 3;
  static constexpr int kDesignedOuterHeight = kClientHeight + 2 * 3 + 19;
  // The link's web address.
  static const char* const kHomePage;

  // Creates the box, hidden, centred on the screen whenever it is shown.
  explicit TfmAbout(QWidget* owner = nullptr);

  // "Version: major.minor.release", the text of laVersion.
  static QString VersionCaption(quint16 major, quint16 minor, quint16 release);
  // Height of each of the gradient's 256 bands: clientHeight / 256, rounded up.
  static int GradientBandHeight(int clientHeight);
  // Colour of gradient band i (0 to 255).
  static QColor GradientBandColour(int band);

  // Opens a web address with the desktop's default browser; tests replace it.
  std::function<void(const QString& url)> OpenLink;

  QLabel* Image1;
  QLabel* laVersion;
  QLabel* Label3;
  QLabel* laURL;
  QLabel* StaticText1;
  QPushButton* bbClose;

public slots:
  void laURLClick();
  void bbCloseClick();

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FormPaint();
  void CreateComponents();
};

// Help, About: reads the version of programFile, creates the box on first
// use (owned by owner, so destroyed with it; the caller keeps it in `box`),
// puts the version on its label, and shows it modally through dialogs.
void ShowAboutBox(TDialogs& dialogs, TfmAbout*& box, QWidget* owner, const QString& programFile);
