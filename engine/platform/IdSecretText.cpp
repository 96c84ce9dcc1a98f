#include "IdSecretText.h"

TIdSecretText::TIdSecretText(size_t ACapacity) { FText.reserve(ACapacity); }

TIdSecretText::~TIdSecretText() { Wipe(FText); }

TIdSecretText& TIdSecretText::Append(std::string_view AText) {
  if (FText.size() + AText.size() > FText.capacity()) {
    // std::string would let go of the old buffer unwiped.
    std::string larger;
    larger.reserve(2 * (FText.size() + AText.size()));
    larger.append(FText);
    Wipe(FText);
    FText.swap(larger);
  }
  FText.append(AText);
  return *this;
}

void TIdSecretText::Wipe(std::string& AText) {
  // Bytes past size() (a longer text once held there) are only ours to
  // write once they are part of the string; this never reallocates.
  AText.resize(AText.capacity());
  volatile char* bytes = AText.data();
  for (size_t i = 0; i < AText.size(); ++i) bytes[i] = '\0';
  AText.clear();
}
