#pragma once
// The file list's text of a listing entry; the entries themselves are the
// engine's (IdListingEntry.h).

#include "IdListingEntry.h"

#include <QString>

// The file list's line for a file entry: the decoded name padded to 16
// characters, " : ", and the decoded rest of the listing line.
QString FileLineText(const TListingEntry& entry);
