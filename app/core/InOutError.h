#pragma once
// Input/output errors of local files (Login.ini): the text names the cause,
// or reads "I/O error N" with the system's error number.

#include "IdException.h"

#include <string>

class EInOutError : public EIdException {
 public:
  // An error for the system error number (errno).
  explicit EInOutError(int errorCode);
  // The system error number.
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// The message for a system error number: "File not found", "File access
// denied", "Disk full", ... or "I/O error N".
std::string InOutErrorText(int errorCode);
