/*
 * Reads a whole file into memory under a byte limit and sorts every outcome into one FileRead
 * state. ReadRegularFile opens the path without blocking and without taking a controlling
 * terminal, then checks type and size with fstat on that same descriptor. It reads until end of
 * file and stops as soon as the content passes the limit. Why turns a state back into words, so it
 * needs the same limit to name the size.
 */
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "unique_fd.h"

namespace platform {

// Gives an empty string for kRead, and the system's own text for ENOENT for kMissing.
std::string FileRead::Why(size_t limit) const {
  switch (state) {
    case kMissing:
      return std::strerror(ENOENT);
    case kRead:
      return "";
    case kFolder:
      return "a folder";
    case kNotRegular:
      return "not a regular file";
    case kTooLarge:
      return "larger than " + std::to_string(limit) + " bytes";
    case kUnreadable:
      return std::string("unreadable (") + std::strerror(error_number) + ")";
  }
  return "";
}

FileRead ReadRegularFile(const std::string& path, size_t limit, Links links) {
  FileRead result;
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal device from
  // becoming this process's controlling terminal.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::kNoFollow) flags |= O_NOFOLLOW;
  const UniqueFd fd(open(path.c_str(), flags));
  if (!fd) {
    // A missing file, or a missing or non-folder part of the path, both leave the default kMissing
    // with error_number 0.
    if (errno == ENOENT || errno == ENOTDIR) return result;
    // ENXIO: a FIFO opened for writing only would wait for a reader; ELOOP: a
    // link where none may be.
    result.state = errno == ENXIO || errno == ELOOP ? FileRead::kNotRegular : FileRead::kUnreadable;
    result.error_number = errno;
    return result;
  }
  // fstat on the open descriptor, not stat on the path, so the object that was checked is the
  // object that is read.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    result.state = FileRead::kUnreadable;
    result.error_number = errno;
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.state = FileRead::kFolder;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.state = FileRead::kNotRegular;
    return result;
  }
  // Refuses before reading anything: with limit 4096, a 5000-byte file is kTooLarge at once.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    result.state = FileRead::kTooLarge;
    return result;
  }
  // One byte over the limit tells a file that grew since fstat.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  for (;;) {
    // The buffer grows only once full, doubling up to limit+1. With st_size 10 and limit 100 it
    // grows 11, 22, 44, 88, 101; a full 101 stops the loop.
    if (done == text.size()) {
      if (text.size() > limit) break;
      text.resize(std::min(limit + 1, text.size() * 2));
    }
    const ssize_t n = read(fd.get(), text.data() + done, text.size() - done);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.state = FileRead::kUnreadable;
      result.error_number = errno;
      return result;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // More than limit bytes arrived, so the file grew past the limit after fstat.
  if (done > limit) {
    result.state = FileRead::kTooLarge;
    return result;
  }
  // Drops the spare byte, or whatever part of the grown buffer stayed unfilled.
  text.resize(done);
  result.state = FileRead::kRead;
  result.text = std::move(text);
  // The time comes from the fstat taken before reading.
  result.modified = static_cast<int64_t>(st.st_mtime);
  return result;
}

}  // namespace platform
