#include "updater/core/settings/profile.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/file_read.h"
#include "updater/core/settings/kit_encoding.h"
#include "updater/core/settings/kit_path.h"

namespace vq3 {
namespace {

// A settings file is a few KB; anything this large is not one.
constexpr size_t kLargestSettingsFile = 1 << 20;

// Blanks: space, tab, vertical tab, and as the desktop counts them, form feed
// and the DOS end-of-file byte that old editors leave at a file's end. None of
// them is ever the second byte of a CP932 character.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The first ']' of a line; in CP932 text not the second byte of a character.
size_t FindClose(const std::string& line, bool cp932) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ']') return i;
    if (cp932 && IsCp932Lead(static_cast<unsigned char>(line[i]))) ++i;
  }
  return std::string::npos;
}

// Why a settings file cannot be read, in the system's words where it has some.
std::string Unusable(const platform::FileRead& file) {
  switch (file.state) {
    case platform::FileRead::kRead:
      break;
    case platform::FileRead::kMissing:
      return std::strerror(ENOENT);
    case platform::FileRead::kUnreadable:
      return std::strerror(file.error_number);
    case platform::FileRead::kFolder:
    case platform::FileRead::kNotRegular:
      return "not a regular file";
    case platform::FileRead::kTooLarge:
      return "too large for a settings file (over 1 MB)";
  }
  return "";
}

std::string Describe(const std::string& path, const std::string& what) {
  return path + ": " + what;
}

}  // namespace

platform::Expected<ProfileFile> ProfileFile::Load(const std::string& path) {
  auto fail = [&](const std::string& why) -> platform::Expected<ProfileFile> {
    return platform::Failure{Describe(path, why)};
  };
  platform::FileRead file = platform::ReadRegularFile(path, kLargestSettingsFile);
  if (file.state == platform::FileRead::kMissing) {
    // A kit made on Windows may call it VQ3UPD.INI where VQ3UPD.ini is asked for.
    const KitFile found = FindLastPart(path);
    if (!found.problem.empty()) return fail(found.problem);
    if (found.path != path) file = platform::ReadRegularFile(found.path, kLargestSettingsFile);
  }
  if (!file.read()) return fail(Unusable(file));
  platform::Expected<ProfileFile> profile = Read(file.text);
  if (!profile) return fail(profile.error());
  return profile;
}

platform::Expected<ProfileFile> ProfileFile::Read(const std::string& bytes) {
  auto refuse = [](const std::string& text) -> platform::Expected<ProfileFile> {
    return platform::Failure{text};
  };
  std::string text = bytes;
  const bool little = bytes.rfind("\xFF\xFE", 0) == 0;
  const bool big = bytes.rfind("\xFE\xFF", 0) == 0;
  if (little || big) {
    // Saved as "Unicode" by a Windows editor: read as UTF-16 in the order its
    // mark says. A broken character is refused: a name read past it could
    // be another than the one written.
    size_t bad_at = 0;
    const std::optional<std::string> converted = Utf16ToUtf8(bytes.substr(2), big, &bad_at);
    if (!converted) {
      return refuse("is not whole UTF-16 text: a broken character at byte " +
                    std::to_string(bad_at + 2));
    }
    text = *converted;
  }
  // Zero bytes mean a binary file or one saved as UTF-16 without its mark:
  // read as text it would give half names and missing sections, so it is
  // refused whole.
  if (text.find('\0') != std::string::npos) {
    return refuse(
        "holds zero bytes, so it is not a plain text settings file "
        "(save it as plain text, not as UTF-16)");
  }
  return Parse(text);
}

ProfileFile ProfileFile::Parse(const std::string& text) {
  ProfileFile profile;
  Section* current = nullptr;
  // A UTF-8 byte order mark, as editors may put in front, is no part of the
  // first line, and says the file is UTF-8.
  size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // One code page for the whole file, as the desktop read a profile file
  // in the one code page of the machine: a file that is not UTF-8 all through
  // was written on a Japanese Windows, in CP932.
  profile.cp932_ = start == 0 && !IsUtf8(text);
  while (start < text.size()) {
    // A line ends at LF, CR LF or a lone CR.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));  // blanks at both ends dropped
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;         // a blank line is skipped
    if (line.front() == ';') continue;  // a comment: no key and no whole section sees it
    if (line.front() == '[') {
      // The name ends at the first ']' (or the line's end), blanks around it
      // dropped; the rest of the line is ignored.
      const size_t close = FindClose(line, profile.cp932_);
      const std::string name =
          line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      profile.sections_.push_back(Section{Trim(name), {}});
      current = &profile.sections_.back();
      continue;
    }
    if (current == nullptr) continue;  // before the first section: belongs to none
    Line entry{line, {}, {}, false};
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      // The key before the first '=', the value after it, blanks around both
      // dropped: a whole section lists the line as key=value, quotes kept.
      entry.key = Trim(line.substr(0, equals));
      entry.value = Trim(line.substr(equals + 1));
      entry.listed = entry.key + "=" + entry.value;
      entry.has_key = true;
    }
    // Without '=' the line has no key, and a whole section lists it as it stands.
    current->lines.push_back(std::move(entry));
  }
  return profile;
}

const ProfileFile::Section* ProfileFile::Find(const std::string& name) const {
  // Names are found without regard to letter case; a section named again
  // later is never read: the first of that name is used.
  for (const Section& section : sections_) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

const ProfileFile::Line* ProfileFile::FindKey(const std::string& section,
                                              const std::string& key) const {
  const Section* found = Find(section);
  if (found == nullptr) return nullptr;
  // Of a key named twice, the first wins.
  for (const Line& line : found->lines) {
    if (line.has_key && SameName(line.key, key)) return &line;
  }
  return nullptr;
}

std::string ProfileFile::GetWritten(const std::string& section, const std::string& key) const {
  const Line* line = FindKey(section, key);
  if (line == nullptr) return {};
  // One pair of matching quotes around the value is dropped; 255 bytes are
  // taken, in CP932 text without the first half of a character cut in two.
  const std::string value = Unquote(line->value);
  return value.substr(0, cp932_ ? Cp932Head(value, kProfileValueLimit) : kProfileValueLimit);
}

std::string ProfileFile::Decode(const std::string& written) const {
  return cp932_ ? Cp932ToUtf8(written) : written;
}

std::string ProfileFile::GetString(const std::string& section, const std::string& key,
                                   const std::string& fallback) const {
  if (FindKey(section, key) == nullptr) return fallback.substr(0, kProfileValueLimit);
  return Decode(GetWritten(section, key));
}

int32_t ProfileFile::GetInt(const std::string& section, const std::string& key,
                            int32_t fallback) const {
  const Line* line = FindKey(section, key);
  return line != nullptr ? ProfileNumber(Unquote(line->value)) : fallback;
}

ProfileFile::SectionLines ProfileFile::GetSection(const std::string& section) const {
  SectionLines result;
  const Section* found = Find(section);
  if (found == nullptr) return result;
  // Each line takes its length and its zero; the list ends with one more
  // zero. A line that does not fit whole is cut so that two zeros still end
  // the buffer, as the desktop fills it; nothing after it is listed.
  size_t used = 0;
  for (const Line& line : found->lines) {
    if (result.unread.empty() && used + line.listed.size() + 2 <= kProfileSectionBuffer) {
      used += line.listed.size() + 1;
      result.lines.push_back(line.listed);
      continue;
    }
    if (result.unread.empty() && used + 2 < kProfileSectionBuffer) {
      result.cut = line.listed.substr(0, kProfileSectionBuffer - 2 - used);
    }
    result.unread.push_back(line.listed);
  }
  return result;
}

int32_t ProfileNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, kLimit - 1));
}

KitName KitNameOf(const ProfileFile& profile, const std::string& section, const std::string& key) {
  return KitNameFrom(profile, profile.GetWritten(section, key));
}

KitName KitNameFrom(const ProfileFile& profile, const std::string& written) {
  return {written, profile.Decode(written), profile.cp932()};
}

}  // namespace vq3
