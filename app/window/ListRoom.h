#pragma once
// Room for the file list when the Queue pane first opens. At the window's
// designed size the pane takes so much of the height below the browser that
// the list keeps three lines: the first time the pane opens while the
// window still has that size, the window grows (within the free area of
// its screen) so that the list keeps at least MinLines lines and the
// details view's columns fit. A window that the person sized, or that came
// back at a stored size, is left as it is.

#include <QObject>
#include <QSize>

class QAbstractItemView;
class QDockWidget;
class QListWidget;
class QMainWindow;
class QTreeView;

class TListRoom : public QObject {
  Q_OBJECT

 public:
  static constexpr int MinLines = 10;

  // `designed`: the window's size as designed, before a stored layout comes back.
  TListRoom(QMainWindow& window, QDockWidget& pane, QListWidget& lines, QTreeView& details, QSize designed);

 private:
  QMainWindow& FWindow;
  QDockWidget& FPane;
  QListWidget& FLines;
  QTreeView& FDetails;
  const QSize FDesigned;
  bool FOpened = false;

  void PaneShown(bool visible);
  void Grow();
  // The file list's view that shows (the lines or the details).
  QAbstractItemView& ShownList() const;
  // How much wider and taller the list's view must be.
  QSize Shortfall() const;
  static int LineHeight(const QAbstractItemView& view);
};
