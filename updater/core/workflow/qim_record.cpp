#include "updater/core/workflow/qim_record.h"

#include <cstring>

namespace vq3 {
namespace {

bool IsSeparator(uint8_t byte) {
  return byte == 0x0A || byte == 0x0D;
}

// The next token from `pos`: separators skipped, the token ended by a
// separator that becomes a zero byte. Never passes `end` or a zero byte.
std::string NextToken(uint8_t* data, uint32_t end, uint32_t& pos) {
  while (pos < end && data[pos] != 0 && IsSeparator(data[pos])) ++pos;
  const uint32_t begin = pos;
  while (pos < end && data[pos] != 0 && !IsSeparator(data[pos])) ++pos;
  std::string token(reinterpret_cast<const char*>(data + begin), pos - begin);
  if (pos < end && data[pos] != 0) data[pos++] = 0;  // the separator ends this token
  return token;
}

}  // namespace

ParseQimAll::ParseQimAll(const void* source, uint32_t length)
    : block(new uint8_t[length == 0 ? 1 : length]), blockLength(length) {
  if (length != 0) std::memcpy(block.get(), source, length);
  uint32_t pos = 0;
  modelName = NextToken(block.get(), blockLength, pos);
  systemLine1 = NextToken(block.get(), blockLength, pos);
  systemLine2 = NextToken(block.get(), blockLength, pos);
}

const char* ParseQimAll::Keep(const std::string& line) {
  lastCopy.reset(new char[line.size() + 1]);  // releases the copy handed out before
  std::memcpy(lastCopy.get(), line.c_str(), line.size() + 1);
  return lastCopy.get();
}

const char* ParseQimAll::GetModelName() {
  return Keep(modelName);
}
const char* ParseQimAll::GetSystemLine1() {
  return Keep(systemLine1);
}
const char* ParseQimAll::GetSystemLine2() {
  return Keep(systemLine2);
}

}  // namespace vq3
