#include "updater/core/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vq3 {
namespace {

// A settings file is a few KB; anything this large is not one.
constexpr off_t kLargestSettingsFile = 1 << 20;

// Blanks: space, tab and vertical tab.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v';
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

std::string Describe(const std::string& path, const char* what) {
  return path + ": " + what;
}

}  // namespace

std::optional<ProfileFile> ProfileFile::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<ProfileFile> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO named as the settings file must not hang the program.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Describe(path, std::strerror(errno)));
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    close(fd);
    return fail(Describe(path, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(Describe(path, "not a regular file"));
  }
  if (st.st_size > kLargestSettingsFile) {
    close(fd);
    return fail(Describe(path, "too large for a settings file (over 1 MB)"));
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kLargestSettingsFile)) break;
  }
  const int read_errno = errno;
  close(fd);
  if (!ok) return fail(Describe(path, std::strerror(read_errno)));
  // Zero bytes mean a binary file or one saved as UTF-16: read as text it
  // would give half names and missing sections, so it is refused whole.
  if (text.find('\0') != std::string::npos) {
    return fail(Describe(path,
                         "holds zero bytes, so it is not a plain text settings file "
                         "(save it as plain text, not as UTF-16)"));
  }
  return Parse(text);
}

ProfileFile ProfileFile::Parse(const std::string& text) {
  ProfileFile profile;
  Section* current = nullptr;
  // A UTF-8 byte order mark, as editors may put in front, is no part of the first line.
  size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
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
      const size_t close = line.find(']');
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

std::string ProfileFile::GetString(const std::string& section, const std::string& key,
                                   const std::string& fallback) const {
  const Line* line = FindKey(section, key);
  // One pair of matching quotes around the value is dropped; 255 characters are taken.
  const std::string value = line != nullptr ? Unquote(line->value) : fallback;
  return value.substr(0, kProfileValueLimit);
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
  // A line cut by the buffer could name another file than the one written,
  // so a line that does not fit whole is left out with all after it. A list
  // that fills the buffer to its last zero fits.
  size_t used = 1;  // the zero that ends the list
  for (const Line& line : found->lines) {
    if (result.unread == 0 && used + line.listed.size() + 1 <= kProfileSectionBuffer) {
      used += line.listed.size() + 1;
      result.lines.push_back(line.listed);
      continue;
    }
    if (result.unread++ == 0) result.first_unread = line.listed;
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

}  // namespace vq3
