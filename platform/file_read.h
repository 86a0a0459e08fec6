// The one way this program reads a whole file it did not write just now:
// never more than a limit, never a folder, a device or a pipe, and never
// blocking on a FIFO put where the file was expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct FileRead {
  enum State {
    kMissing,     // no such file (or a folder on the way is missing)
    kRead,        // `text` holds the whole content
    kFolder,      // a folder stands in its place
    kNotRegular,  // a device, a pipe, a socket (or a link, with kNoFollow)
    kTooLarge,    // larger than the limit
    kUnreadable,  // open or read failed: `error_number` says why
  } state = kMissing;
  std::string text;
  int error_number = 0;
  int64_t modified = 0;  // kRead: the file's change time, seconds since 1970

  bool read() const { return state == kRead; }
  // What is wrong, in words, for the unusable states ("a folder",
  // "larger than 4096 bytes", "unreadable (Permission denied)").
  std::string Why(size_t limit) const;
};

enum class Links { kFollow, kNoFollow };

FileRead ReadRegularFile(const std::string& path, size_t limit, Links links = Links::kFollow);

}  // namespace platform
