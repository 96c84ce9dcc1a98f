/*
 * Turns the bytes of one server packet into a TIdSFTPReply. Parse reads the type, handles Version
 * apart because it carries no id, and otherwise reads the id and lets ReadBody choose the fields
 * by type. Every read goes through Take, which moves one shared position forward, so fields must
 * be read in wire order.
 */
#include "IdSFTPReply.h"

#include "IdSSHException.h"

namespace {

constexpr const char* KMalformed = "The server sent a malformed SFTP packet.";

// Reads the fields of one packet in order, each checked against what is left.
class TFieldReader {
public:
  explicit TFieldReader(std::string_view ABytes) : FRest(ABytes) {}

  uint8_t Byte() { return static_cast<uint8_t>(Take(1)[0]); }
  uint32_t UInt32() {
    const std::string_view b = Take(4);
    uint32_t value = 0;
    // The cast matters where char is signed: 0xff would otherwise widen to 0xffffffff and
    // overwrite the higher bytes.
    for (char c : b) value = (value << 8) | static_cast<uint8_t>(c);
    return value;
  }
  uint64_t UInt64() {
    // Read in its own statement, because C++ does not fix which operand of | is evaluated first.
    const uint64_t high = UInt32();
    return (high << 32) | UInt32();
  }
  std::string_view String() { return Take(UInt32()); }
  bool AtEnd() const { return FRest.empty(); }
  std::string_view Rest() {
    const std::string_view rest = FRest;
    FRest = {};
    return rest;
  }

  TIdSFTPAttributes Attributes() {
    TIdSFTPAttributes a;
    const uint32_t flags = UInt32();
    if (flags & IdSFTP::AttrSize) a.Size = UInt64();
    if (flags & IdSFTP::AttrUidGid) {
      a.Uid = UInt32();
      a.Gid = UInt32();
    }
    if (flags & IdSFTP::AttrPermissions) a.Permissions = UInt32();
    if (flags & IdSFTP::AttrTimes) {
      a.AccessTime = UInt32();
      a.ModifyTime = UInt32();
    }
    if (flags & IdSFTP::AttrExtended) {
      const uint32_t count = UInt32();
      // A huge count cannot run long: each String takes at least its four length bytes, so Take
      // throws once the packet is used up.
      for (uint32_t i = 0; i < count; ++i) {
        String();  // extended attributes are not used
        String();
      }
    }
    return a;
  }

private:
  std::string_view Take(uint64_t ACount) {
    // Checked before the cut, since substr would quietly return fewer bytes than asked.
    if (ACount > FRest.size()) throw EIdSFTPProtocolError(KMalformed);
    const std::string_view taken = FRest.substr(0, ACount);
    FRest.remove_prefix(ACount);
    return taken;
  }

  std::string_view FRest;
};

std::string Cut(std::string_view AText, size_t AMax) { return std::string(AText.substr(0, AMax)); }

void ReadBody(TFieldReader& AReader, TIdSFTPReply& AReply) {
  switch (AReply.Type) {
    case IdSFTP::Status:
      AReply.StatusCode = AReader.UInt32();
      // Servers before version 3 send no message: an empty one then.
      if (!AReader.AtEnd()) {
        AReply.Message = Cut(AReader.String(), KMaxStatusMessage);
        if (!AReader.AtEnd()) AReader.String();  // the language tag
      }
      return;
    case IdSFTP::Handle:
      AReply.Handle = std::string(AReader.String());
      // OpenSSH's handles are 4 bytes; the draft allows 256.
      if (AReply.Handle.size() > 256) throw EIdSFTPProtocolError(KMalformed);
      return;
    case IdSFTP::Data:
      // Not copied, unlike Handle and Names: the view is good only as long as the packet's bytes.
      AReply.Data = AReader.String();
      return;
    case IdSFTP::Name: {
      const uint32_t count = AReader.UInt32();
      // Refused before any entry is stored; a count within the limit must still be backed by
      // bytes, at least 12 per entry.
      if (count > KMaxNamesPerReply) throw EIdSFTPProtocolError(KMalformed);
      for (uint32_t i = 0; i < count; ++i) {
        TIdSFTPName name;
        name.FileName = std::string(AReader.String());
        name.LongName = std::string(AReader.String());
        name.Attributes = AReader.Attributes();
        AReply.Names.push_back(std::move(name));
      }
      return;
    }
    case IdSFTP::Attrs:
      AReply.Attributes = AReader.Attributes();
      return;
    case IdSFTP::ExtendedReply:
      AReply.Data = AReader.Rest();  // read by whoever asked
      return;
    default:
      throw EIdSFTPProtocolError(KMalformed);
  }
}

}  // namespace

TIdSFTPReply TIdSFTPReply::Parse(std::string_view APacket) {
  TFieldReader reader(APacket);
  TIdSFTPReply reply;
  reply.Type = reader.Byte();
  if (reply.Type == IdSFTP::Version) {
    reply.Version = reader.UInt32();
    // Takes pairs of name and value until the packet ends or 64 are read, and ignores the rest. A
    // repeated name keeps its last value.
    for (int i = 0; !reader.AtEnd() && i < 64; ++i) {
      const std::string name = Cut(reader.String(), 256);
      reply.Extensions[name] = Cut(reader.String(), 256);
    }
    return reply;
  }
  reply.Id = reader.UInt32();
  ReadBody(reader, reply);
  return reply;
}
