#pragma once
// The rules that turn what the window shows into remote paths and names:
// the directory that a tree node stands for, where Up stops, and the remote
// file name of a file line. Paths and names are the server's bytes.

#include <QString>

#include <string>
#include <vector>

namespace RemotePath {

// The name that a tree node stands for: the listed name, unless the person
// renamed the node in place (its shown text no longer reads as the listed
// name); then its new text.
std::string NodeName(const std::string& listed, const QString& shown);

// A node's path: the names from the top level down to the node, joined by
// pathSep.
std::string NodePath(const std::vector<std::string>& names, char pathSep);

// RootDir as a click in the tree leaves it: on "/" servers it gets a trailing
// "/" when it lacks one, and keeps it; an empty one stays empty.
std::string SlashEndedRoot(const std::string& rootDir, char pathSep);

// The directory that a click enters for a node path: on "/" servers rootDir
// followed by the path, on others pathSep followed by the path (from the
// server's root; rootDir plays no part).
std::string NodeDirectory(const std::string& rootDir, char pathSep, const std::string& nodePath);

// The path of a file in a directory as the server named it (PWD): joined
// by pathSep unless the directory already ends in "/" or "\"; an empty
// directory leaves the name as it is.
std::string FileInDirectory(const std::string& directory, char pathSep, const std::string& name);

// Whether Up has nowhere to go: the server's current directory is "/".
bool IsTopDirectory(const std::string& currentDir);

// The remote file name of a file line: the text before its first ":" (all of
// it when there is none), without blanks and control characters at the ends.
std::string FileNameOfLine(const std::string& line);

}  // namespace RemotePath
