// The program file's version record: the project's version, readable from the
// file with ReadFileVersion.
#include "core/VersionRecord.h"

VONDREL_VERSION_RECORD();
