#pragma once
// The details view's order and filter over TFileDetailsModel: folders first
// (in either direction), then by the clicked column (names in natural order,
// "f2" before "f10"; sizes and times as numbers), equal keys by name; and
// only the rows whose names the file filter lets through.

#include <QRegularExpression>
#include <QSortFilterProxyModel>

class TFileDetailsOrder : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit TFileDetailsOrder(QObject* parent = nullptr);

  // Shows only the rows whose names match (an empty pattern lets all through).
  void SetNamePattern(const QRegularExpression& pattern);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QRegularExpression FPattern;
};
