// Small helpers of the application: the temporary folder and the program's
// version as recorded in an executable file.
#pragma once

#include <QString>
#include <QtGlobal>

// The system's temporary folder (TMPDIR, else /tmp), with a trailing "/".
QString GetTempDir();

// Reads the file version that the version record of executable fileName holds
// (see VersionRecord.h). Returns false, leaving the four numbers unchanged, when
// the file cannot be read or carries no such record. Throws nothing.
bool ReadFileVersion(const QString& fileName, quint16& major, quint16& minor,
                     quint16& release, quint16& build);

// The path of the running program's own executable file.
QString ProgramFileName();
