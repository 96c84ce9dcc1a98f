#include "IdPlainFileName.h"

bool IsPlainFileName(std::string_view AName) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  for (size_t i = 0; i < AName.size(); ++i) {
    const auto c = static_cast<unsigned char>(AName[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    // C2 only ever leads a two-byte sequence, so C2 80..9F is always a C1
    // control, whatever the rest of the name is; a terminal acts on it (C2 9B
    // is CSI) as it does on ESC.
    if (c == 0xC2 && i + 1 < AName.size()) {
      const auto next = static_cast<unsigned char>(AName[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}
