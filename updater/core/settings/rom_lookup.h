// Which ROM image and loader map an organizer gets: its three identification
// lines matched against section "ROM FILE" of the settings file.
//
// Entry form: key=model,system line 1,system line 2,ROM file,map file.
// Commas at the start of the values are skipped and a run of commas is one
// separator; a sixth value and what follows are ignored; nothing is trimmed.
// In the first entry only, "*" as both system lines matches any system.
// Entries are matched as the file holds them, byte for byte; their file
// names are found as kit_path.h says.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "updater/core/user_interface.h"

namespace vq3 {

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
  kFound,        // `files` are set
  kNone,         // no entry applies: the organizer runs the newest system
  kMissingFile,  // an entry names a file that is not there (or two files that
                 // differ only in letter case), the settings file cannot be
                 // read any more, or an entry the section buffer did not
                 // hold names the organizer's model; `problem` says which
};

struct RomFiles {
  std::string rom, map;  // as the settings file resolves them
};

// The box that tells a kMissingFile: stop icon, OK button.
constexpr char kLookupProblemCaption[] = "Internal problem";

struct RomLookup {
  LookupResult result = LookupResult::kNone;
  RomFiles files;
  std::string problem;  // kMissingFile: the box's text
  BoxDetail detail;     // kMissingFile: the box's detail (what to do, which settings file)
};

// Reads the section afresh from `settings_path`, so edits count at once. The
// line the section buffer cuts is used when the cut spares its five values.
// With no match among the entries read, an entry beyond the buffer that
// names the organizer's model is reported (which entry on was not read),
// never taken for the newest system.
RomLookup FindRomFiles(const std::string& settings_path, const std::string& model,
                       const std::string& system1, const std::string& system2);

}  // namespace vq3
