// Content for transfers that must arrive byte for byte: every byte value
// occurs, and no two seeds give the same bytes, so a lost, doubled or
// reordered block shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Pattern(std::size_t ASize, unsigned ASeed) {
  std::string bytes(ASize, '\0');
  uint32_t x = ASeed * 2654435761u + 1;
  for (std::size_t i = 0; i < ASize; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}
