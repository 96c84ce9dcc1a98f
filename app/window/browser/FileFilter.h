#pragma once
// The filter box below the file list: what is typed narrows the list to the
// names that contain it, in any letter case, "*" standing for any run of
// characters and "?" for one. Escape in the box empties it (and only then
// is it Cancel's key again).

#include <QObject>
#include <QRegularExpression>

class QLineEdit;
class QWidget;

class TFileFilter : public QObject {
  Q_OBJECT

 public:
  explicit TFileFilter(QWidget* parent);

  QLineEdit* edFilter;

  // The pattern of the text typed; an empty pattern for an empty text.
  const QRegularExpression& Pattern() const { return FPattern; }
  // Whether the name is shown under the filter.
  bool Accepts(const QString& name) const;

  // The pattern that a filter text stands for.
  static QRegularExpression PatternOf(const QString& text);

 signals:
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRegularExpression FPattern;
};
