// A text that holds a secret (a PASS command line with its password): it is
// built in one buffer that never moves, and every byte of that buffer is
// overwritten before the memory is given back, so no copy of the secret is
// left behind in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TIdSecretText {
public:
  // An empty text with room for ACapacity bytes.
  explicit TIdSecretText(size_t ACapacity);
  // Overwrites the buffer (Wipe).
  ~TIdSecretText();
  TIdSecretText(const TIdSecretText&) = delete;
  TIdSecretText& operator=(const TIdSecretText&) = delete;

  // Appends AText; a text that outgrows its room moves to a larger buffer
  // and the old one is overwritten first.
  TIdSecretText& Append(std::string_view AText);
  // The text so far.
  std::string_view View() const { return FText; }

  // Overwrites every byte that AText's buffer holds, its spare room included,
  // then empties it. The writes are volatile, so the compiler keeps them
  // although nothing reads the bytes again.
  static void Wipe(std::string& AText);

private:
  std::string FText;
};
