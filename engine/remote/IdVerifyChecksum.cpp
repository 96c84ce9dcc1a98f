/*
 * Compares a file's checksum at both ends as text, in the algorithm that the server names.
 */
#include "IdVerifyChecksum.h"

#include "IdFileChecksum.h"
#include "IdRemoteFileSystem.h"

bool IdVerifyChecksum(TIdRemoteFileSystem& ARemote, const std::string& ARemotePath, const std::string& ALocalPath) {
  const std::string algorithm = ARemote.ChecksumAlgorithm();
  if (algorithm.empty()) return false;
  const std::string server = ARemote.Checksum(ARemotePath);
  const std::string local = IdFileChecksum(algorithm, ALocalPath);
  // The texts are compared exactly, so two that differ only in letter case count as a mismatch.
  if (server != local)
    throw EIdChecksumMismatch("The checksum does not match: the server's " + algorithm + " is " + server +
                              ", the local file's is " + local + ".");
  return true;
}
