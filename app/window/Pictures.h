#pragma once
// The windows' pictures, from the program's resources: on a screen scaled to
// 150 % and more, the versions drawn at twice the size.

#include <QIcon>
#include <QPixmap>

// The glyph of the Connect buttons: four computers in a ring, normal and greyed.
QIcon ConnectGlyph();
// The glyph of the Disconnect and Cancel buttons: a red cross over a cable.
QIcon DisconnectGlyph();
// The glyph of the main window's Cancel button and menu item: a transfer's
// arrow behind a stop sign, normal and greyed.
QIcon CancelGlyph();
// The glyph of the Up button: a yellow folder with an upward arrow.
QIcon UpGlyph();
// The tool strip's grey textured background.
QPixmap StripPicture();
// The connect dialog's picture: two heads beside a golden key.
QPixmap LoginPicture();
// The tree's folder images: closed (image 0) and open (image 1).
QPixmap FolderClosedPicture();
QPixmap FolderOpenPicture();
// The status bar's padlock: closed (encrypted session) and open (plain session).
QPixmap PadlockClosedPicture();
QPixmap PadlockOpenPicture();
