#include "core/utils.h"

#include "core/VersionRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstring>
#include <elf.h>
#include <optional>
#include <vector>

QString GetTempDir() {
  QString dir = QDir::tempPath();
  if (!dir.endsWith(QLatin1Char('/')))
    dir += QLatin1Char('/');
  return dir;
}

QString ProgramFileName() {
  return QCoreApplication::applicationFilePath();
}

namespace {

// Notes are small; a note section larger than this is not ours.
constexpr qint64 kMaxNoteSection = 1 << 20;

// Reads exactly size bytes at offset, or nothing.
bool ReadAt(QFile& file, qint64 offset, void* to, qint64 size) {
  if (offset < 0 || size < 0 || offset > file.size() || size > file.size() - offset)
    return false;
  return file.seek(offset) && file.read(static_cast<char*>(to), size) == size;
}

// ELF pads a note's name and descriptor to whole 4-byte words.
std::uint64_t Align4(std::uint32_t n) { return (std::uint64_t{n} + 3u) & ~std::uint64_t{3}; }

// Looks for our version note among the notes that section data holds.
std::optional<TVersionRecord> FindVersionNote(const std::vector<char>& data) {
  std::size_t at = 0;
  while (data.size() - at >= 12) {
    std::uint32_t head[3];
    std::memcpy(head, data.data() + at, sizeof head);
    const std::uint64_t name = Align4(head[0]);
    const std::uint64_t desc = Align4(head[1]);
    if (12 + name + desc > data.size() - at)
      return std::nullopt;
    const char* nameAt = data.data() + at + 12;
    if (head[2] == kVersionNoteType && head[0] == sizeof kVersionNoteName &&
        std::memcmp(nameAt, kVersionNoteName, sizeof kVersionNoteName) == 0 &&
        head[1] >= sizeof(TVersionRecord)) {
      TVersionRecord record;
      std::memcpy(&record, nameAt + name, sizeof record);
      if (record.Signature == kVersionSignature)
        return record;
    }
    at += 12 + name + desc;
  }
  return std::nullopt;
}

// Walks the section headers of an ELF file of one class (32- or 64-bit).
template <typename Ehdr, typename Shdr>
std::optional<TVersionRecord> FindInSections(QFile& file) {
  Ehdr header;
  if (!ReadAt(file, 0, &header, sizeof header) || header.e_shoff == 0 ||
      header.e_shentsize < sizeof(Shdr))
    return std::nullopt;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Shdr section;
    const qint64 at = qint64(header.e_shoff) + qint64(i) * header.e_shentsize;
    if (!ReadAt(file, at, &section, sizeof section))
      return std::nullopt;
    if (section.sh_type != SHT_NOTE || section.sh_size > std::uint64_t(kMaxNoteSection))
      continue;
    std::vector<char> data(section.sh_size);
    if (!ReadAt(file, qint64(section.sh_offset), data.data(), qint64(data.size())))
      continue;
    if (auto record = FindVersionNote(data))
      return record;
  }
  return std::nullopt;
}

// Only files of this machine's byte order are read: the program reads its own.
std::optional<TVersionRecord> FindVersionRecord(QFile& file) {
  unsigned char ident[EI_NIDENT];
  if (!ReadAt(file, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  const unsigned char order =
      QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != order)
    return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64)
    return FindInSections<Elf64_Ehdr, Elf64_Shdr>(file);
  if (ident[EI_CLASS] == ELFCLASS32)
    return FindInSections<Elf32_Ehdr, Elf32_Shdr>(file);
  return std::nullopt;
}

}  // namespace

bool ReadFileVersion(const QString& fileName, quint16& major, quint16& minor,
                     quint16& release, quint16& build) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return false;
  const auto record = FindVersionRecord(file);
  if (!record)
    return false;
  major = quint16(record->FileVersionMS >> 16);
  minor = quint16(record->FileVersionMS & 0xFFFFu);
  release = quint16(record->FileVersionLS >> 16);
  build = quint16(record->FileVersionLS & 0xFFFFu);
  return true;
}
