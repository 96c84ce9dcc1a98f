// The bytes of a local file, for tests that compare what a transfer wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes, or "(none)" when it cannot be opened.
inline std::string ReadLocal(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return "(none)";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
