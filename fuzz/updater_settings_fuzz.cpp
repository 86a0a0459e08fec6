// The application's readers of files and of the organizer's bytes: the
// settings file as a profile (strings, integers, the "ROM FILE" section and
// its entries) and the device-information block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/core/profile.h"
#include "updater/core/qim_record.h"
#include "updater/core/rom_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vq3::ProfileFile profile = vq3::ProfileFile::Parse(text);
  (void)profile.GetString("Settings", "Caption", "");
  (void)profile.GetInt("Settings", "MType", 0);
  (void)vq3::ProfileNumber(profile.GetString("Settings", "BaudRate", "38400"));
  for (const std::string& line : profile.GetSection("ROM FILE")) (void)vq3::ParseRomEntry(line);

  vq3::ParseQimAll record(data, static_cast<uint32_t>(size));
  (void)record.GetModelName();
  (void)record.GetSystemLine1();
  (void)record.GetSystemLine2();
  return 0;
}
