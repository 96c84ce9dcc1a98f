// The one rule for a name that may become a local file name or a single
// remote path component: every transfer, folder walk and window command that
// turns a server's or a folder's name into a path asks this rule first.
#pragma once

#include <string_view>

// Whether AName is one plain file name: not empty, not "." or "..", without
// "/" or "\", and without control characters: 0x00 to 0x1F, 0x7F, and the C1
// controls U+0080 to U+009F written in UTF-8 (C2 80 to C2 9F). A lone byte
// 0x80 to 0x9F is no UTF-8 character, and no control, so it may stand.
bool IsPlainFileName(std::string_view AName);
