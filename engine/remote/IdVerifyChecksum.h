// Verifying a transfer by checksum: the server's checksum of the remote
// file (TIdRemoteFileSystem::Checksum) against the local file's
// (IdFileChecksum), after a download or an upload. The transfer queue's
// connections, the folder walks and the command-line tool share it.
#pragma once

#include "IdException.h"

#include <string>

class TIdRemoteFileSystem;

// The two checksums differ: the error text holds both.
class EIdChecksumMismatch : public EIdException {
public:
  explicit EIdChecksumMismatch(const std::string& AMessage) : EIdException(AMessage) {}
};

// Compares the checksums of ARemotePath (as ARemote takes it) and of
// ALocalPath in ARemote.ChecksumAlgorithm(); false, with nothing compared,
// when the server computes none (ChecksumAlgorithm() empty).
// Throws EIdChecksumMismatch "The checksum does not match: the server's
// SHA-256 is ..., the local file's is ...."; what Checksum and IdFileChecksum throw.
bool IdVerifyChecksum(TIdRemoteFileSystem& ARemote, const std::string& ARemotePath, const std::string& ALocalPath);
