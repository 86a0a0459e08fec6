// The settings file, read as the desktop reads its profile files: sections
// and keys found without regard to letter case, the first of duplicates
// wins, string values taken up to 255 characters, a whole section as
// through a 2048-byte buffer.
//
// What this reader decides where the profile format has no written rule:
// - lines may end in LF or CR LF; blanks and tabs around section names, keys
//   and values are dropped;
// - a line starting with ';' is a comment and is never seen, not even in a
//   whole section;
// - a value enclosed in one pair of matching quotes (" or ') loses them;
// - a line without '=' has no key, but a whole section still lists it;
// - a UTF-8 byte order mark at the start is skipped;
// - a file holding a zero byte (binary, or saved as UTF-16) is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq3 {

constexpr size_t kProfileValueLimit = 255;     // a 256-byte buffer and its zero
constexpr size_t kProfileSectionBuffer = 2048;  // lines, each with its zero, and a last zero

class ProfileFile {
 public:
  // Reads `path` once. Nothing (with `error` naming the file and what is
  // wrong) when it is missing, not a regular file, unreadable or too large.
  static std::optional<ProfileFile> Load(const std::string& path, std::string* error = nullptr);
  // From text, for tests.
  static ProfileFile Parse(const std::string& text);

  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& fallback) const;
  // A missing key gives `fallback`; a present one is converted as ProfileNumber.
  int32_t GetInt(const std::string& section, const std::string& key, int32_t fallback) const;
  // The section's lines in file order, as far as they fit the section buffer
  // whole: a line that does not fit is not seen, nor is anything after it.
  std::vector<std::string> GetSection(const std::string& section) const;

 private:
  struct Line {
    std::string text;  // trimmed
    std::string key;   // empty when the line has no '='
    std::string value;
    bool has_key = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* Find(const std::string& name) const;
  const Line* FindKey(const std::string& section, const std::string& key) const;

  std::vector<Section> sections_;
};

// Leading blanks, an optional sign, then decimal digits up to the first other
// character; no digits gives 0. Values beyond 32 bits stop at the limit.
int32_t ProfileNumber(const std::string& text);

}  // namespace vq3
