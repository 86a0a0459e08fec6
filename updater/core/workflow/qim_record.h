// The organizer's device-information block split into the three lines that
// identify it: model name, system line 1, system line 2.
//
// The block holds text lines separated by LF and CR in any mix and number;
// empty lines count for nothing; the scan stops at the first zero byte or at
// the end of the block, whichever comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vq3 {

class ParseQimAll {
 public:
  // Copies the block; the caller may release its own at once.
  ParseQimAll(const void* block, uint32_t length);
  virtual ~ParseQimAll() = default;
  ParseQimAll(const ParseQimAll&) = delete;
  ParseQimAll& operator=(const ParseQimAll&) = delete;

  // Each returns a fresh zero-terminated copy of its line, never null. The
  // record owns it: it is valid until the next accessor call on this record
  // or the record's end, so a caller copies it before asking for another.
  const char* GetModelName();
  const char* GetSystemLine1();
  const char* GetSystemLine2();

 private:
  const char* Keep(const std::string& line);

  std::unique_ptr<uint8_t[]> block;
  uint32_t blockLength = 0;
  std::unique_ptr<char[]> lastCopy;
  std::string modelName;
  std::string systemLine1;
  std::string systemLine2;
};

}  // namespace vq3
