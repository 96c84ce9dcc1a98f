// Reading and writing known hosts files, always within bounds: a file is
// read whole only up to KMaxSize, and the program's own file is believed
// only as the trust file is (the user's own, written by no one else).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace IdKnownHostsFile {

// No known hosts file of people's own comes near this; a larger one is not read.
inline constexpr int64_t KMaxSize = 16 * 1024 * 1024;

// The text of a file that OpenSSH also reads (~/.ssh/known_hosts,
// /etc/ssh/ssh_known_hosts), links followed as ssh follows them; nothing
// when it is missing, cannot be read, is not a regular file or is larger
// than KMaxSize.
std::optional<std::string> ReadShared(const std::string& APath);

// The text of the program's own file, empty when there is none; never
// through a link at its place.
// Throws EIdKnownHostsRefused when it is a link, not a regular file, not
// the user's own, writable by group or others, larger than KMaxSize, or
// cannot be read.
std::string ReadOwn(const std::string& APath);

// Puts AText in the place of the program's own file: written to a new file
// beside it (mode 0600) and renamed over it, so a link at its place is
// replaced, never written through, and a reader sees the old or the new
// text whole. The folder is made (mode 0700) when missing.
// Throws EIdKnownHostsError when it cannot be written.
void WriteOwn(const std::string& APath, std::string_view AText);

// The lines of AText: split at LF, a CR just before it dropped.
std::vector<std::string_view> Lines(std::string_view AText);

// The user's ~/.ssh/known_hosts, "~" being IdHomeFolder(): $HOME, the
// account's home folder only when HOME is unset or empty.
std::string UserFile();
// The system-wide /etc/ssh/ssh_known_hosts.
std::string SystemFile();

}  // namespace IdKnownHostsFile
