#include "IdFileChecksum.h"

#include "IdException.h"

std::string IdFileChecksum(const std::string& AAlgorithm, const std::string&) {
  throw EIdException("No checksum of this kind: " + AAlgorithm);
}
