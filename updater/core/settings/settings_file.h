// Where the settings file VQ3UPD.ini is, and whether a file it names can be
// sent. How the names in it are found: kit_path.h.
#pragma once

#include <string>
#include <vector>

namespace vq3 {

constexpr char kSettingsFileName[] = "VQ3UPD.ini";

struct SettingsLocation {
  std::string path;   // the file to read; empty when none was found
  std::string tried;  // the places looked at, in order, for a user who has none
  // The file chosen in the window was taken (settings_choice.h) but is gone,
  // or the choice cannot be read: why, naming it. `path` then names it.
  std::string choice_problem;
};

// The settings file of the whole machine, read last.
constexpr char kSystemSettingsFile[] = "/etc/vq3upd/VQ3UPD.ini";

// Whether the program runs from an installed prefix: its folder is <prefix>/bin
// beside <prefix>/lib/vq3upd, as `cmake --install` and the packages lay it
// out. Such a folder (/usr/bin) is shared with other programs and not the
// user's to write, so no settings are looked for there; a build tree or a
// folder holding the program and its libraries together keeps them beside it.
bool RunsFromInstalledPrefix(const std::string& program_directory);

// The places VQ3UPD.ini is looked for without `--settings`, in order: beside
// the program (unless it runs from an installed prefix), then
// $XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini (default ~/.config/vq3upd/VQ3UPD.ini;
// left out when neither that nor HOME is usable), then kSystemSettingsFile.
std::vector<std::string> SettingsCandidates(const std::string& program_directory);

// The places as a user reads them: "A, then B, then C".
std::string PlacesText(const std::vector<std::string>& places);

// `--settings FILE` wins; without it the first of SettingsCandidates that is
// a regular file, its name in any letter case (VQ3UPD.INI, as a kit made for
// Windows may have it). A place where two names match stops the search with
// that place, so that reading it names both. An explicit file is taken even
// when it is missing, so that the failure names it.
// The file last chosen in the window comes after the file beside the program
// and before the user's config folder: the file beside a copy of the program
// goes with that copy, while the choice is the user's own and so outranks
// the places that hold a file only by convention. A chosen file that is gone
// stops the search as a missing explicit file does, rather than let another
// place's file be read in its stead.
SettingsLocation LocateSettings(const std::string& explicit_path,
                                const std::string& program_directory);

// A ROM image or map file that can be sent: it exists and is a regular file
// (a FIFO or a folder would hang or fail the transfer, so it counts as missing).
bool FileExists(const std::string& path);
// What keeps such a file from being read (the system's word, or "not a
// regular file"), or nothing when it reads.
std::string FileProblem(const std::string& path);

}  // namespace vq3
