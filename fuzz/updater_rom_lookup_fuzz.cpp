// The "ROM FILE" section of the settings file and the match of an organizer
// against it. The input's first three lines are the organizer's model and
// system lines; the rest is the section's body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/core/profile.h"
#include "updater/core/rom_lookup.h"

namespace {

std::string TakeLine(const std::string& text, size_t& pos) {
  const size_t end = std::min(text.find('\n', pos), text.size());
  std::string line = text.substr(pos, end - pos);
  pos = end < text.size() ? end + 1 : end;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  const std::string model = TakeLine(text, pos);
  const std::string system1 = TakeLine(text, pos);
  const std::string system2 = TakeLine(text, pos);
  const vq3::ProfileFile profile = vq3::ProfileFile::Parse("[ROM FILE]\n" + text.substr(pos));
  std::vector<vq3::stIni> entries;
  for (const std::string& line : profile.GetSection("ROM FILE").lines) {
    const vq3::stIni entry = vq3::ParseRomEntry(line);
    // Commas only ever separate values.
    for (const std::string* value : {&entry.modelName, &entry.systemLine1, &entry.systemLine2,
                                     &entry.romFile, &entry.mapFile}) {
      if (value->find(',') != std::string::npos) std::abort();
    }
    entries.push_back(entry);
  }
  const size_t match = vq3::MatchRomEntry(entries, model, system1, system2);
  if (match > entries.size()) std::abort();
  if (match < entries.size() && entries[match].modelName != model) std::abort();
  return 0;
}
