/*
 * Builds the server paths of tree nodes and files by joining bytes, with the separator given by
 * the caller.
 */
#include "core/RemotePath.h"

#include "core/ByteText.h"
#include "core/ListingEntry.h"

namespace RemotePath {

// An unchanged label gives back the listed bytes, which encoding the label anew could alter for a
// Latin-1 name.
std::string NodeName(const std::string& listed, const QString& shown) {
  return shown == DecodeBytes(listed) ? listed : EncodeText(shown);
}

std::string NodePath(const std::vector<std::string>& names, char pathSep) {
  std::string path;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      path += pathSep;
    path += names[i];
  }
  return path;
}

std::string SlashEndedRoot(const std::string& rootDir, char pathSep) {
  if (!rootDir.empty() && pathSep == '/' && rootDir.back() != '/')
    return rootDir + '/';
  return rootDir;
}

// Expects a root that SlashEndedRoot has prepared: "/pub" becomes "/pub/", and node path "a/b"
// then gives "/pub/a/b".
std::string NodeDirectory(const std::string& rootDir, char pathSep, const std::string& nodePath) {
  if (pathSep == '/')
    return rootDir + nodePath;
  return pathSep + nodePath;
}

std::string FileInDirectory(const std::string& directory, char pathSep, const std::string& name) {
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\')
    return directory + name;
  return directory + pathSep + name;
}

bool IsTopDirectory(const std::string& currentDir) {
  return currentDir == "/";
}

std::string FileNameOfLine(const std::string& line) {
  // Without a colon, find gives npos and the whole line is taken.
  return TrimBlanks(line.substr(0, line.find(':')));
}

}  // namespace RemotePath
