#include "updater/core/settings/kit_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "updater/core/settings/kit_encoding.h"

namespace vq3 {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names are compared with ASCII letters folded and every other byte as it
// stands: the kits name their files in ASCII letters, and folding no more
// cannot take one Japanese name for another (a CP932 character's second
// byte may be a letter's code, so such a pair is compared exactly).
bool SameButLetterCase(const std::string& written, const std::string& entry, bool cp932) {
  if (written.size() != entry.size()) return false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (cp932 && IsCp932Lead(static_cast<unsigned char>(written[i])) && i + 1 < written.size()) {
      if (written[i] != entry[i] || written[i + 1] != entry[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(written[i]) != FoldAscii(entry[i])) return false;
  }
  return true;
}

// '\' separates folders as on Windows (so a name that starts with one starts
// at the root); in CP932 text not where it is the second byte of a character
// (as in "\x95\x5C", U+8868).
std::string SlashSeparated(const std::string& name, bool cp932) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    if (cp932 && IsCp932Lead(static_cast<unsigned char>(out[i]))) {
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// `name` (with '/' between its parts) from `folder`, part by part.
KitFile Walk(const std::string& folder, const std::string& name, bool cp932) {
  if (name.empty()) return {};
  std::string path = name.front() == '/' ? "/" : folder;
  const std::string as_written = name.front() == '/' ? name : Joined(folder, name);
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      path = Joined(path, part);
      continue;
    }
    const KitFile found = FindInFolder(path, part, cp932);
    if (!found.problem.empty()) return {as_written, found.problem};
    if (!Exists(found.path)) return {as_written, ""};
    path = found.path;
  }
  return {path, ""};
}

}  // namespace

KitFile FindInFolder(const std::string& folder, const std::string& file_name, bool cp932) {
  const std::string as_written = Joined(folder, file_name);
  // The name as written always wins, even where others differ from it only
  // in letter case.
  struct stat st {};
  if (lstat(as_written.c_str(), &st) == 0) return {as_written, ""};
  const std::unique_ptr<DIR, CloseDir> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return {as_written, ""};
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(dir.get())) {
    if (SameButLetterCase(file_name, entry->d_name, cp932)) matches.emplace_back(entry->d_name);
  }
  if (matches.empty()) return {as_written, ""};
  std::sort(matches.begin(), matches.end());
  if (matches.size() == 1) return {Joined(folder, matches[0]), ""};
  // Which one the kit means cannot be told, so neither is taken.
  std::string problem = "\"";
  problem.append(Joined(folder, matches[0])).append("\" and \"").append(Joined(folder, matches[1]));
  return {as_written, problem.append("\" both match it but for letter case")};
}

KitFile FindLastPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return FindInFolder("", path);
  return FindInFolder(path.substr(0, std::max<size_t>(slash, 1)), path.substr(slash + 1));
}

KitFile FindKitFile(const std::string& settings_path, const KitName& name) {
  if (name.written.empty()) return {};
  const size_t slash = settings_path.rfind('/');
  const std::string in_folder =
      slash == std::string::npos ? "" : settings_path.substr(0, slash + 1);  // "" for "."
  const KitFile written = Walk(in_folder, SlashSeparated(name.written, name.cp932), name.cp932);
  if (!written.problem.empty() || Exists(written.path) || !name.cp932 ||
      name.shown == name.written) {
    return written;
  }
  const KitFile shown = Walk(in_folder, SlashSeparated(name.shown, false), false);
  if (!shown.problem.empty() || Exists(shown.path)) return shown;
  return written;
}

}  // namespace vq3
