#include "IdSyncLocalFolder.h"

#include "IdPlainFileName.h"

#include <fcntl.h>

#include <cerrno>

namespace {

constexpr int KFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

namespace SyncLocal {

TIdFileDescriptor OpenRoot(const std::string& ARoot) {
  std::string root = ARoot;
  // "top/" would name the link's target, not the link.
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return TIdFileDescriptor(::open(root.c_str(), KFolderFlags));
}

TIdFileDescriptor OpenBelow(int ARoot, const std::string& ARelative) {
  TIdFileDescriptor folder(::openat(ARoot, ".", KFolderFlags));
  size_t start = 0;
  while (folder && start < ARelative.size()) {
    size_t end = ARelative.find('/', start);
    if (end == std::string::npos) end = ARelative.size();
    const std::string name = ARelative.substr(start, end - start);
    // Only plain names lead down: never up, never nowhere.
    if (!IsPlainFileName(name)) {
      errno = EINVAL;
      return {};
    }
    folder = TIdFileDescriptor(::openat(folder.Get(), name.c_str(), KFolderFlags));
    start = end + 1;
  }
  return folder;
}

}  // namespace SyncLocal
