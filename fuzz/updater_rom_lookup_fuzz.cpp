// The "ROM FILE" section of the settings file and the lookup of an organizer
// in it. The input's first three lines are the organizer's model and system
// lines; the rest is the section's body, in UTF-8 or CP932, or, after a
// UTF-16 mark, in UTF-16 of that byte order. The lookup reads it as a
// settings file in a folder of its own, as an update does.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/settings/settings_file.h"

namespace {

std::string TakeLine(const std::string& text, size_t& pos) {
  const size_t end = std::min(text.find('\n', pos), text.size());
  std::string line = text.substr(pos, end - pos);
  pos = end < text.size() ? end + 1 : end;
  return line;
}

// The section header in front of the body, in the body's own encoding.
std::string WithHeader(const std::string& body) {
  const std::string header = "[ROM FILE]\r\n";
  const bool little = body.rfind("\xFF\xFE", 0) == 0;
  if (!little && body.rfind("\xFE\xFF", 0) != 0) return header + body;
  std::string utf16 = body.substr(0, 2);
  for (char c : header) utf16.append(little ? std::string{c, '\0'} : std::string{'\0', c});
  return utf16 + body.substr(2);
}

// One folder for the whole run, with two files for entries to name, removed
// at the end of the run.
class KitFolder {
 public:
  KitFolder() {
    std::string pattern = "/tmp/vq3-fuzz-lookup-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::ofstream(path_ + "/a.rom") << "x";
    std::ofstream(path_ + "/A.MAP") << "x";
  }
  ~KitFolder() {
    for (const char* name : {"/a.rom", "/A.MAP", "/VQ3UPD.ini"}) unlink((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  // The settings file, written anew: a file truncated and rewritten would be
  // flushed to the disk at every input.
  std::string Settings(const std::string& bytes) const {
    const std::string path = path_ + "/VQ3UPD.ini";
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  const std::string model = TakeLine(text, pos);
  const std::string system1 = TakeLine(text, pos);
  const std::string system2 = TakeLine(text, pos);
  const std::string settings = WithHeader(text.substr(pos));
  const platform::Expected<vq3::ProfileFile> profile = vq3::ProfileFile::Read(settings);
  std::vector<vq3::stIni> entries;
  if (profile) {
    for (const std::string& line : profile->GetSection("ROM FILE").lines) {
      const vq3::stIni entry = vq3::ParseRomEntry(line);
      // Commas only ever separate values.
      for (const std::string* value : {&entry.modelName, &entry.systemLine1, &entry.systemLine2,
                                       &entry.romFile, &entry.mapFile}) {
        if (value->find(',') != std::string::npos) std::abort();
      }
      entries.push_back(entry);
    }
  }
  const size_t match = vq3::MatchRomEntry(entries, model, system1, system2);
  if (match > entries.size()) std::abort();
  if (match < entries.size() && entries[match].modelName != model) std::abort();

  static const KitFolder folder;
  const std::string path = folder.Settings(settings);
  const vq3::RomLookup lookup = vq3::FindRomFiles(path, model, system1, system2);
  switch (lookup.result) {
    case vq3::LookupResult::kFound:
      // Only files that are there are sent, and only for a served entry.
      if (!vq3::FileExists(lookup.files.rom) || !vq3::FileExists(lookup.files.map)) std::abort();
      if (!lookup.problem.empty()) std::abort();
      break;
    case vq3::LookupResult::kNone:
      if (!lookup.problem.empty() || !lookup.files.rom.empty()) std::abort();
      break;
    case vq3::LookupResult::kMissingFile:
      if (lookup.problem.empty() || lookup.detail.empty()) std::abort();
      break;
  }
  return 0;
}
