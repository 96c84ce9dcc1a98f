// Local folders below a sync's top folder, opened one name at a time from
// the top and never through a link: whatever links the folder holds, what
// the planner reads and the runner makes or deletes stays inside it.
#pragma once

#include "IdFileDescriptor.h"

#include <string>

namespace SyncLocal {

// Opens the top folder ARoot; an invalid descriptor (errno set) when it
// cannot, ELOOP or ENOTDIR when a link or a file is in its place.
TIdFileDescriptor OpenRoot(const std::string& ARoot);
// Opens the folder ARelative ("a/b", "" for ARoot itself) below the open
// folder ARoot; an invalid descriptor (errno set) when a name on the way is
// missing, a link or no folder.
TIdFileDescriptor OpenBelow(int ARoot, const std::string& ARelative);

}  // namespace SyncLocal
