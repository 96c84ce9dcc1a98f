// Whether a file that decides what the program trusts may be believed: only
// when it is the user's own and only they may write it, since anyone else
// who could write it could make the program trust a server. The same rule
// as the window's trust file and saved queue, for the engine.
#pragma once

#include <string>

// Why the open file AFd is not to be believed ("it is not owned by you",
// "others than you may write to it"), or an empty text.
std::string UnsafeOwnership(int AFd);
