#include "updater/core/settings/rom_lookup.h"

#include "updater/core/settings/kit_path.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/settings_file.h"

namespace vq3 {
namespace {

constexpr char kRomSection[] = "ROM FILE";

// The next value up to a ',': leading commas skipped, so a run of them is
// one separator and no value is ever empty unless the line has run out.
std::string NextValue(const std::string& text, size_t& pos) {
  while (pos < text.size() && text[pos] == ',') ++pos;
  const size_t begin = pos;
  while (pos < text.size() && text[pos] != ',') ++pos;
  return text.substr(begin, pos - begin);
}

std::string MissingFileText(const std::string& rom, const std::string& map) {
  return "File \"" + rom + "\" or \"" + map + "\" not exists\nCheck .INI file!";
}

std::string AmbiguousFileText(const std::string& name, const std::string& problem) {
  return "File \"" + name + "\" is not one file: " + problem + "\nCheck .INI file!";
}

// The same five values: a cut that spares them spares all the lookup uses.
bool SameValues(const stIni& a, const stIni& b) {
  return a.modelName == b.modelName && a.systemLine1 == b.systemLine1 &&
         a.systemLine2 == b.systemLine2 && a.romFile == b.romFile && a.mapFile == b.mapFile;
}

// Names the first entry the section buffer did not hold: its number in the
// section and its key, cut to a length a message box can show.
std::string TooLongText(size_t entry_number, const std::string& first_unread) {
  constexpr size_t kShownKey = 40;
  std::string key = ParseRomEntry(first_unread).key;
  if (key.size() > kShownKey) key = key.substr(0, kShownKey) + "...";
  return std::string("Section \"") + kRomSection + "\" is longer than the " +
         std::to_string(kProfileSectionBuffer) +
         " bytes this program reads:\nit was not read from entry " + std::to_string(entry_number) +
         " (\"" + key + "\") on.\nCheck .INI file!";
}

}  // namespace

stIni ParseRomEntry(const std::string& line) {
  stIni entry;
  const size_t equals = line.find('=');
  entry.key = line.substr(0, equals);
  size_t pos = equals == std::string::npos ? line.size() : equals + 1;
  entry.modelName = NextValue(line, pos);
  entry.systemLine1 = NextValue(line, pos);
  entry.systemLine2 = NextValue(line, pos);
  entry.romFile = NextValue(line, pos);
  entry.mapFile = NextValue(line, pos);
  return entry;
}

size_t MatchRomEntry(const std::vector<stIni>& entries, const std::string& model,
                     const std::string& system1, const std::string& system2) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const stIni& entry = entries[i];
    if (entry.modelName != model) continue;
    const bool any_system = i == 0 && entry.systemLine1 == "*" && entry.systemLine2 == "*";
    if (any_system || (entry.systemLine1 == system1 && entry.systemLine2 == system2)) return i;
  }
  return entries.size();
}

RomLookup FindRomFiles(const std::string& settings_path, const std::string& model,
                       const std::string& system1, const std::string& system2) {
  RomLookup lookup;
  auto problem = [&](const std::string& text) {
    lookup.result = LookupResult::kMissingFile;
    lookup.problem = text;
    lookup.detail = Told("The settings file must be corrected before the organizer can be updated.",
                         "settings file: " + settings_path);
    return lookup;
  };
  // The settings were read at start-up; a file gone or spoilt since then is
  // a broken settings file, never "the newest system".
  const platform::Expected<ProfileFile> profile = ProfileFile::Load(settings_path);
  if (!profile) return problem(profile.error() + "\nCheck .INI file!");
  const ProfileFile::SectionLines section = profile->GetSection(kRomSection);
  std::vector<stIni> entries;
  for (const std::string& line : section.lines) entries.push_back(ParseRomEntry(line));
  size_t unread = 0;  // the first line not read
  if (!section.cut.empty() &&
      SameValues(ParseRomEntry(section.cut), ParseRomEntry(section.unread.front()))) {
    entries.push_back(ParseRomEntry(section.cut));
    unread = 1;
  }
  // Every entry is checked before any is matched: one bad entry stops the
  // lookup, so a broken settings file is noticed at the first update.
  std::vector<RomFiles> files;
  for (const stIni& entry : entries) {
    const KitName rom = KitNameFrom(*profile, entry.romFile);
    const KitName map = KitNameFrom(*profile, entry.mapFile);
    const KitFile rom_file = FindKitFile(settings_path, rom);
    const KitFile map_file = FindKitFile(settings_path, map);
    if (!rom_file.problem.empty()) return problem(AmbiguousFileText(rom.shown, rom_file.problem));
    if (!map_file.problem.empty()) return problem(AmbiguousFileText(map.shown, map_file.problem));
    if (!FileExists(rom_file.path) || !FileExists(map_file.path)) {
      return problem(MissingFileText(rom.shown, map.shown));
    }
    files.push_back({rom_file.path, map_file.path});
  }
  const size_t match = MatchRomEntry(entries, model, system1, system2);
  if (match < entries.size()) {
    lookup.result = LookupResult::kFound;
    lookup.files = files[match];
    return lookup;
  }
  // Entries the buffer did not hold were never looked at: one that names the
  // organizer's model may be the one it needs, so it is not called the
  // newest system. Without such an entry the verdict stands.
  for (size_t i = unread; i < section.unread.size(); ++i) {
    if (ParseRomEntry(section.unread[i]).modelName == model) {
      return problem(TooLongText(entries.size() + 1, profile->Decode(section.unread[unread])));
    }
  }
  return lookup;
}

}  // namespace vq3
