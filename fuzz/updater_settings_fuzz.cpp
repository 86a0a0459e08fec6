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
  size_t used = 1;
  for (const std::string& line : profile.GetSection("ROM FILE")) used += line.size() + 1;
  if (used > vq3::kProfileSectionBuffer) std::abort();
  return 0;
}
