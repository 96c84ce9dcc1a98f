#include "transfer_sites.h"

#include "IdException.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>

namespace {

// The folder of the running tool, from the kernel: not from argv[0] or the
// search path, which whoever starts the tool chooses.
std::string ToolFolder() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) throw EIdException("The sites module cannot be found: the tool's own path is unknown.");
  const std::string tool(path.data(), static_cast<size_t>(length));
  return tool.substr(0, tool.rfind('/'));
}

const TTransferSitesApi* Load() {
  const std::string folder = ToolFolder();
  // Installed: in the library folder beside the program folder; built: beside the tool.
  std::string problems;
  for (const std::string& candidate : {folder + "/" VONDREL_SITES_MODULE_FROM_BIN "/vondrel-transfer-sites.so",
                                       folder + "/vondrel-transfer-sites.so"}) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // Never closed: the module's QtKeychain and Qt stay for the process's life.
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
      problems = dlerror();
      continue;
    }
    const auto entry = reinterpret_cast<TTransferSitesEntry>(dlsym(module, kTransferSitesEntry));
    if (entry) return entry();
    problems = candidate + " has no " + kTransferSitesEntry;
  }
  throw EIdException("The sites module vondrel-transfer-sites.so cannot be loaded" +
                     (problems.empty() ? std::string(": it was not found") : ": " + problems));
}

}  // namespace

const TTransferSitesApi& TransferSites() {
  static const TTransferSitesApi* const api = Load();
  return *api;
}
