#pragma once
// The desktop's default application for a local file. QDesktopServices hands
// any file to xdg-open when xdg-open is there, and reports only whether
// xdg-open started, not whether it found an application for the file: a file
// of a type that nothing opens would vanish without a word. So the default
// application is looked up first, as xdg-open does it: `xdg-mime query
// default` for the file's type (QMimeDatabase) and each type it derives from.
// Where xdg-mime is missing, QDesktopServices' own answer is all there is.

#include <QString>

// Whether xdg-mime names a default application for the file's type or one
// of its ancestors; true when xdg-mime is missing (nothing to ask).
bool HasDesktopApplication(const QString& path);

// Opens the file with the desktop's default application; false when the
// desktop has none for it or cannot start it.
bool OpenWithDesktop(const QString& path);
