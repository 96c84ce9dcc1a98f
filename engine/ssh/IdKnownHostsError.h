// The errors of the known hosts store and their messages.
#pragma once

#include "IdException.h"

// A host key that cannot be kept: the program's own known hosts file cannot
// be written, or the host or key cannot be written into it as a line.
class EIdKnownHostsError : public EIdException {
public:
  explicit EIdKnownHostsError(const std::string& AMessage) : EIdException(AMessage) {}
};

// The program's own known hosts file is not believed (a link, not the
// user's own, writable by others, too large, unreadable): nothing in it is
// trusted and nothing is written over it.
class EIdKnownHostsRefused : public EIdKnownHostsError {
public:
  explicit EIdKnownHostsRefused(const std::string& AMessage) : EIdKnownHostsError(AMessage) {}
};

namespace IdKnownHostsText {
// The file's name in double quotes, then why.
inline constexpr const char* Refused = "The known hosts file %s is not used: %s.";
inline constexpr const char* NotWritten = "The known hosts file %s cannot be written: %s.";
inline constexpr const char* BadHost = "The host name %s cannot be kept in a known hosts file.";
inline constexpr const char* BadKey = "The host key is not a key of type %s.";
// Why a file is refused, besides UnsafeOwnership's texts and the system's.
inline constexpr const char* IsLink = "it is a symbolic link";
inline constexpr const char* NotRegular = "it is not a regular file";
inline constexpr const char* TooLarge = "it is larger than a known hosts file can be";
}  // namespace IdKnownHostsText
