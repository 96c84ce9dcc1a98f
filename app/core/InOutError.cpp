/*
 * Turns system error numbers into short messages, several numbers sharing one text, and carries
 * both in an exception.
 */
#include "core/InOutError.h"

#include <cerrno>

std::string InOutErrorText(int errorCode) {
  switch (errorCode) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}

// The base is built before FErrorCode is set, so its text must come from the parameter.
EInOutError::EInOutError(int errorCode)
    : EIdException(InOutErrorText(errorCode)), FErrorCode(errorCode) {}
