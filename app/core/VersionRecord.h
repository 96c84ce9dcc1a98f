// The program's version record: the file and product version, kept in an ELF
// note section of the executable so that ReadFileVersion (utils.h) can read
// them from the file without running it.
#pragma once

#include <cstdint>

// The note's owner name (with its terminating zero) and type.
inline constexpr char kVersionNoteName[8] = "Vondrel";
inline constexpr std::uint32_t kVersionNoteType = 1;
// First word of the record, as in a VS_FIXEDFILEINFO record.
inline constexpr std::uint32_t kVersionSignature = 0xFEEF04BDu;
// Version of the record's layout.
inline constexpr std::uint32_t kVersionRecordLayout = 0x00010000u;

// The record's payload: each version is two words, major and minor in the high
// and low half of the first, release and build in the second.
struct TVersionRecord {
  std::uint32_t Signature;
  std::uint32_t Layout;
  std::uint32_t FileVersionMS;
  std::uint32_t FileVersionLS;
  std::uint32_t ProductVersionMS;
  std::uint32_t ProductVersionLS;
};

// One ELF note (header, name, descriptor), laid out as the ELF format wants it.
struct TVersionNote {
  std::uint32_t NameSize;
  std::uint32_t DescSize;
  std::uint32_t Type;
  char Name[8];
  TVersionRecord Desc;
};
static_assert(sizeof(TVersionNote) == 12 + 8 + 24, "an ELF note has no padding here");

// Builds the note for version major.minor.release.build.
constexpr TVersionNote MakeVersionNote(std::uint16_t major, std::uint16_t minor,
                                       std::uint16_t release, std::uint16_t build) {
  const std::uint32_t ms = (std::uint32_t{major} << 16) | minor;
  const std::uint32_t ls = (std::uint32_t{release} << 16) | build;
  return {sizeof(kVersionNoteName), sizeof(TVersionRecord), kVersionNoteType,
          {'V', 'o', 'n', 'd', 'r', 'e', 'l', '\0'},
          {kVersionSignature, kVersionRecordLayout, ms, ls, ms, ls}};
}

// Places the version record of this build (the project's version, passed in by
// the build as VONDREL_VERSION_MAJOR ... _BUILD) into the file being linked.
// Use it once, in a source file that is linked straight into the executable.
#define VONDREL_VERSION_RECORD()                                                  \
  extern "C" __attribute__((section(".note.vondrel.version"), used, aligned(4))) \
  const TVersionNote vondrelVersionNote = MakeVersionNote(                       \
      VONDREL_VERSION_MAJOR, VONDREL_VERSION_MINOR, VONDREL_VERSION_RELEASE,     \
      VONDREL_VERSION_BUILD)
