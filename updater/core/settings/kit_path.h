// The files an update kit names, found as Windows found them: a kit made
// there writes "sub\VQ3SAMPLE.ROM" for a file unpacked as sub/vq3sample.rom,
// and may write its names in the Japanese code page.
#pragma once

#include <string>

namespace vq3 {

// A file name as the settings file gives it.
struct KitName {
  std::string written;  // the bytes of the file
  std::string shown;    // the same as UTF-8, to show; differs only when `cp932`
  bool cp932 = false;   // `written` is in CP932
};

struct KitFile {
  std::string path;     // the file found; when none is, the name as written
                        // from the settings file's folder (empty for an empty name)
  std::string problem;  // empty, or why the name is refused: two files match it
};

// `name` from the settings file at `settings_path`: '\' separates folders,
// relative names start in the settings file's folder, and a part of the
// name that does not exist as written is looked for in its folder without
// regard to letter case. The name as written is tried first, then, from a
// CP932 file, its UTF-8 form (the kit may have been unpacked either way).
KitFile FindKitFile(const std::string& settings_path, const KitName& name);

// `file_name` (one part, no '/') in `folder`: as written, else the one entry
// of the folder that differs from it only in letter case. Nothing found
// gives the name as written; two entries give a problem naming both.
KitFile FindInFolder(const std::string& folder, const std::string& file_name, bool cp932 = false);
// The same for the last part of `path`.
KitFile FindLastPart(const std::string& path);

}  // namespace vq3
