// Where the settings file VQ3UPD.ini is, and how the file names in it are
// read: relative names are taken from the settings file's own folder.
#pragma once

#include <string>

namespace vq3 {

constexpr char kSettingsFileName[] = "VQ3UPD.ini";

struct SettingsLocation {
  std::string path;    // the file to read; empty when none was found
  std::string tried;   // the places looked at, for a user who has none
};

// `--settings FILE` wins; without it VQ3UPD.ini beside the program, then
// $XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini (default ~/.config/vq3upd/VQ3UPD.ini).
// An explicit file is taken even when it is missing, so that the failure
// names it.
SettingsLocation LocateSettings(const std::string& explicit_path,
                                const std::string& program_directory);

// `name` as the settings file means it: absolute names unchanged, relative
// ones from the settings file's folder. Empty stays empty.
std::string ResolveBeside(const std::string& settings_path, const std::string& name);

// A ROM image or map file that can be sent: it exists and is a regular file
// (a FIFO or a folder would hang or fail the transfer, so it counts as missing).
bool FileExists(const std::string& path);
// What keeps such a file from being read (the system's word, or "not a
// regular file"), or nothing when it reads.
std::string FileProblem(const std::string& path);

}  // namespace vq3
