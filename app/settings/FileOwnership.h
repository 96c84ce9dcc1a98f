#pragma once
// Whether a file of settings that decides what the program trusts or does
// (the trusted certificates, the saved queue) may be believed: only when it
// is the user's own and only they may write it, since anyone else who could
// write it could make the program trust a server or write where they chose.

#include <QtGlobal>

class QFile;
class QString;

// Why the open file is not to be believed ("it is not owned by you",
// "others than you may write to it"), or an empty text.
QString UnsafeOwnership(const QFile& file);

// Opens `file` for reading when it may be believed and holds at most `limit`
// bytes; otherwise why not (the open's error, UnsafeOwnership's text, or
// `tooLarge`), the file then not to be read.
QString OpenOwnFile(QFile& file, qint64 limit, const QString& tooLarge);
