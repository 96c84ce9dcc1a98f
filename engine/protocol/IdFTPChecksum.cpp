// TIdFTP: the server's checksums of files (HASH, XSHA256, XSHA1, XMD5, XCRC).
#include "IdFTP.h"

#include "IdChecksumReply.h"
#include "IdStrings.h"

#include <array>

namespace {

struct TChecksumKind {
  const char* Algorithm;
  // The command of the older extensions that computes it.
  const char* Command;
};
// Strongest first.
constexpr std::array<TChecksumKind, 4> KChecksumKinds{{
    {"SHA-256", "XSHA256"},
    {"SHA-1", "XSHA1"},
    {"MD5", "XMD5"},
    {"CRC32", "XCRC"},
}};

// Ignores letter case, so a server that writes "sha-256" still matches the table.
bool Lists(const std::vector<std::string>& ANames, std::string_view AName) {
  for (const std::string& name : ANames)
    if (IdStrings::EqualsNoCase(name, AName)) return true;
  return false;
}

}  // namespace

// Settles once which algorithm and command Checksum uses and keeps the answer in FChecksum; later
// calls send nothing. An empty result is kept too and means that the server offers none.
std::string TIdFTP::ChecksumAlgorithm() {
  if (FChecksumChosen) return FChecksum.Algorithm;
  // Asked before the choice is marked as made, so an exception from here does not leave an empty
  // choice behind.
  const TIdFTPFeatures& features = Features();
  FChecksumChosen = true;
  FChecksum = {};
  for (const TChecksumKind& kind : KChecksumKinds) {
    if (!Lists(features.HashAlgorithms, kind.Algorithm)) continue;
    // OPTS is sent only for an algorithm that is not already current. With "SHA-256;SHA-1*" the
    // server is first asked to switch to SHA-256; if it does not answer 200, SHA-1 is taken
    // without another command.
    if (IdStrings::EqualsNoCase(features.HashCurrent, kind.Algorithm) ||
        SendUncheckedCommand(std::string("OPTS HASH ") + kind.Algorithm) == 200) {
      FChecksum = {kind.Algorithm, "HASH"};
      return FChecksum.Algorithm;
    }
  }
  // Reached only when no algorithm could be selected for HASH. The feature lines are then searched
  // for the older commands, in the same order of strength.
  for (const TChecksumKind& kind : KChecksumKinds) {
    if (features.Has(kind.Command)) {
      FChecksum = {kind.Algorithm, kind.Command};
      break;
    }
  }
  return FChecksum.Algorithm;
}

std::string TIdFTP::Checksum(const std::string& AName) {
  const std::string algorithm = ChecksumAlgorithm();
  if (algorithm.empty()) throw EIdException("The server computes no checksums.");
  // ChecksumAlgorithm has filled in FChecksum by now. The older commands are parsed as a plain
  // checksum, with no check of the range covered.
  if (FChecksum.Command != "HASH") {
    SendCommand(FChecksum.Command + " " + AName, {213, 250});
    if (LastReply.Text.size() != 1) throw EIdChecksumReplyError("The server's checksum reply is not one line.");
    return TIdChecksumReply::ParsePlain(LastReply.Text.front(), algorithm).Hex;
  }
  SendCommand("HASH " + AName, {213});
  if (LastReply.Text.size() != 1) throw EIdChecksumReplyError("The server's checksum reply is not one line.");
  // Parsed before RemoteSize is called, because its SIZE command replaces LastReply.
  const TIdChecksumReply reply = TIdChecksumReply::ParseHash(LastReply.Text.front(), algorithm);
  const int64_t size = RemoteSize(AName);
  if (!reply.CoversWholeFile(size))
    throw EIdChecksumReplyError("The server's " + algorithm + " covers bytes " + std::to_string(reply.RangeStart) +
                                "-" + std::to_string(reply.RangeEnd) + ", not the whole file (" +
                                (size < 0 ? std::string("its size unknown") : std::to_string(size) + " bytes") + ").");
  return reply.Hex;
}
