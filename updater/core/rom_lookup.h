// Which ROM image and loader map an organizer gets: its three identification
// lines matched against section "ROM FILE" of the settings file.
//
// Entry form: key=model,system line 1,system line 2,ROM file,map file.
// Commas at the start of the values are skipped and a run of commas is one
// separator; a sixth value and what follows are ignored; nothing is trimmed.
// In the first entry only, "*" as both system lines matches any system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vq3 {

class UserInterface;

struct stIni {
  std::string key, modelName, systemLine1, systemLine2, romFile, mapFile;
};

stIni ParseRomEntry(const std::string& line);

// The index of the entry that applies to the organizer, or entries.size()
// when none does: the first entry whose model matches and whose system lines
// match exactly (or are "*" and "*" in the first entry).
size_t MatchRomEntry(const std::vector<stIni>& entries, const std::string& model,
                     const std::string& system1, const std::string& system2);

enum class LookupResult {
  kFound,        // `rom` and `map` are set
  kNone,         // no entry applies: the organizer runs the newest system
  kMissingFile,  // an entry names a file that is not there, the settings file
                 // cannot be read any more, or no entry read matched and the
                 // section is longer than its buffer; the user was told
};

struct RomFiles {
  std::string rom, map;  // as the settings file resolves them
};

// Reads the section afresh from `settings_path`, so edits count at once. A
// section longer than its buffer with no match among the entries it held is
// reported (which entry on was not read), never taken for the newest system.
LookupResult FindRomFiles(const std::string& settings_path, const std::string& model,
                          const std::string& system1, const std::string& system2, UserInterface& ui,
                          RomFiles* found);

}  // namespace vq3
