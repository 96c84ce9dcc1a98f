// The program file's version record: the project's version, readable from the
// file with ReadFileVersion.
#include "VersionRecord.h"

VONDREL_VERSION_RECORD();
