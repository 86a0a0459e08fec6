// The settings file as a profile, from its bytes: UTF-8, CP932 or UTF-16
// with its mark; strings, integers and whole sections, with the limits a
// user's file can never push past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "updater/core/settings/kit_encoding.h"
#include "updater/core/settings/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const platform::Expected<vq3::ProfileFile> read = vq3::ProfileFile::Read(bytes);
  if (!read) {
    if (read.error().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const vq3::ProfileFile& profile = *read;
  // Text from UTF-16 is UTF-8 by then; only a file that is not is CP932.
  const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
  if (utf16 && profile.cp932()) std::abort();
  for (const char* key : {"Caption", "ROM", "MAP"}) {
    if (profile.GetWritten("Settings", key).size() > vq3::kProfileValueLimit) std::abort();
    // What is shown is well-formed, whatever the file held.
    if (profile.cp932() && !vq3::IsUtf8(profile.GetString("Settings", key, ""))) std::abort();
  }
  (void)profile.GetInt("Settings", "MType", 0);
  (void)vq3::ProfileNumber(profile.GetString("Settings", "BaudRate", "38400"));
  const vq3::ProfileFile::SectionLines section = profile.GetSection("ROM FILE");
  size_t used = 0;
  for (const std::string& line : section.lines) used += line.size() + 1;
  // The list's own zero, or the two zeros after a cut line.
  const size_t end = section.cut.empty() ? 1 : section.cut.size() + 2;
  if (used + end > vq3::kProfileSectionBuffer) std::abort();
  if (!section.unread.empty()) {
    // A line is left out only when it would not have fit: the buffer never
    // holds back a line with room for it, and a cut line is a head of it.
    const std::string& next = section.unread.front();
    if (used + next.size() + 2 <= vq3::kProfileSectionBuffer) std::abort();
    if (section.cut.size() >= next.size() || next.compare(0, section.cut.size(), section.cut) != 0)
      std::abort();
    // The buffer is filled: a cut line is left out only when no byte of it fits.
    if (section.cut.empty() && used + 3 <= vq3::kProfileSectionBuffer) std::abort();
  } else if (!section.cut.empty()) {
    std::abort();
  }
  for (const std::string& line : section.lines) {
    if (profile.cp932() && !vq3::IsUtf8(profile.Decode(line))) std::abort();
  }
  return 0;
}
