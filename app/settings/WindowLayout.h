#pragma once
// The main window's layout across runs: its size and position, the splitter
// between tree and list, and where its docks are and whether they are shown,
// kept in the settings file when the window closes and brought back when the
// next one is made. Nothing stored (the first start) leaves the window as it
// is designed. A window that would come back where no screen shows it is
// moved onto one.

class QMainWindow;
class QSplitter;
class QWidget;

struct TWindowLayout {
  // Puts the stored layout onto the window and its splitter; call it once the
  // docks exist (they are found by their object names).
  static void Restore(QMainWindow& window, QSplitter& splitter);
  // Stores the window's and the splitter's layout for the next run.
  static void Save(const QMainWindow& window, const QSplitter& splitter);
  // Moves a top-level window onto the screen nearest to it, fitting it into
  // that screen's available area, unless some screen already shows enough of
  // its top edge to grab it by.
  static void BringOntoScreen(QWidget& window);
};
