#include "updater/core/rom_lookup.h"

#include "updater/core/profile.h"
#include "updater/core/settings_file.h"
#include "updater/core/user_interface.h"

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

std::string MissingFileText(const stIni& entry) {
  return "File \"" + entry.romFile + "\" or \"" + entry.mapFile + "\" not exists\nCheck .INI file!";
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

LookupResult FindRomFiles(const std::string& settings_path, const std::string& model,
                          const std::string& system1, const std::string& system2, UserInterface& ui,
                          RomFiles* found) {
  // The settings were read at start-up; a file gone or spoilt since then is
  // a broken settings file, never "the newest system".
  const std::string where =
      "The settings file must be corrected before the organizer can be updated.\nsettings file: " +
      settings_path;
  std::string error;
  const auto profile = ProfileFile::Load(settings_path, &error);
  if (!profile) {
    ui.ShowMessage(error + "\nCheck .INI file!", "Internal problem", kMbOk | kMbIconStop, where);
    return LookupResult::kMissingFile;
  }
  const ProfileFile::SectionLines section = profile->GetSection(kRomSection);
  std::vector<stIni> entries;
  for (const std::string& line : section.lines) entries.push_back(ParseRomEntry(line));
  // Every entry is checked before any is matched: one bad entry stops the
  // lookup, so a broken settings file is noticed at the first update.
  for (const stIni& entry : entries) {
    if (!FileExists(ResolveBeside(settings_path, entry.romFile)) ||
        !FileExists(ResolveBeside(settings_path, entry.mapFile))) {
      ui.ShowMessage(MissingFileText(entry), "Internal problem", kMbOk | kMbIconStop, where);
      return LookupResult::kMissingFile;
    }
  }
  const size_t match = MatchRomEntry(entries, model, system1, system2);
  if (match < entries.size()) {
    found->rom = ResolveBeside(settings_path, entries[match].romFile);
    found->map = ResolveBeside(settings_path, entries[match].mapFile);
    return LookupResult::kFound;
  }
  // Entries the buffer did not hold were never looked at: the organizer may
  // be listed there, so it is not called the newest system.
  if (section.unread > 0) {
    ui.ShowMessage(TooLongText(entries.size() + 1, section.first_unread), "Internal problem",
                   kMbOk | kMbIconStop, where);
    return LookupResult::kMissingFile;
  }
  return LookupResult::kNone;
}

}  // namespace vq3
