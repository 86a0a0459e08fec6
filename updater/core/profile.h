// The settings file, read as the desktop reads its profile files. Each rule
// is written once more beside the code that applies it (profile.cpp):
// - a line ends at LF, CR LF or a lone CR; blanks (space, tab, vertical tab)
//   at both ends of a line are dropped, and a blank line is skipped;
// - a line starting with ';' is a comment: no key and no whole section sees it;
// - a line starting with '[' opens a section whose name ends at the first ']'
//   (or at the line's end), blanks around the name dropped; the rest of that
//   line is ignored; lines before the first section belong to none;
// - a key line: the key is the text before the first '=', the value what
//   follows, blanks around both dropped; a line without '=' has no key;
// - sections and keys are found without regard to letter case; a section
//   named again later is never read (the first of that name is used, for
//   keys and whole sections alike); of a key named twice the first wins;
// - a string value enclosed in one pair of matching quotes (" or ') loses
//   them, and at most 255 characters of it are taken;
// - a whole section lists each line as `key=value` (quotes kept) or, for a
//   line without '=', as the line itself, through a 2048-byte buffer.
//
// Where this reader departs from the desktop, on purpose:
// - a UTF-8 byte order mark at the start is skipped (the desktop would make
//   it part of the first line and lose the first section);
// - a file holding a zero byte (binary, or saved as UTF-16) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq3 {

constexpr size_t kProfileValueLimit = 255;      // a 256-byte buffer and its zero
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
  struct SectionLines {
    std::vector<std::string> lines;
    size_t unread = 0;         // the lines after them, which did not fit
    std::string first_unread;  // the first of those, as it would have been listed
  };
  SectionLines GetSection(const std::string& section) const;

 private:
  struct Line {
    std::string listed;  // as a whole section lists it
    std::string key;     // empty when the line has no '='
    std::string value;   // quotes kept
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
