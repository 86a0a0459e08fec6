/*
 * Creates a folder path one component at a time, treating folders that already exist as success.
 */
#include "orgsim/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace orgsim {

platform::Status MakeFolders(const std::string& path, mode_t mode) {
  // Stops at each slash and at the end, so "a/b" makes "a" and then "a/b"; a leading slash is
  // skipped.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return platform::Failure{"cannot make folder " + part + ": " + std::strerror(errno)};
    }
  }
  return platform::Succeeded();
}

}  // namespace orgsim
