// The settings file as a profile: strings, integers and whole sections, with
// the limits a user's file can never push past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/core/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vq3::ProfileFile profile = vq3::ProfileFile::Parse(text);
  for (const char* key : {"Caption", "RomFile", "MapFile"}) {
    if (profile.GetString("Settings", key, "").size() > vq3::kProfileValueLimit) std::abort();
  }
  (void)profile.GetInt("Settings", "MType", 0);
  (void)vq3::ProfileNumber(profile.GetString("Settings", "BaudRate", "38400"));
  const vq3::ProfileFile::SectionLines section = profile.GetSection("ROM FILE");
  size_t used = 1;
  for (const std::string& line : section.lines) used += line.size() + 1;
  if (used > vq3::kProfileSectionBuffer) std::abort();
  // A line is left out only when it would not have fit: the buffer never
  // holds back a line with room for it.
  if (section.unread > 0 && used + section.first_unread.size() + 1 <= vq3::kProfileSectionBuffer) {
    std::abort();
  }
  // No listed line is empty, so the first unread one names itself.
  if ((section.unread > 0) == section.first_unread.empty()) std::abort();
  return 0;
}
