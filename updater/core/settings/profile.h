// The settings file, read as the desktop reads its profile files. Each rule
// is written once more beside the code that applies it (profile.cpp):
// - a line ends at LF, CR LF or a lone CR; blanks (space, tab, vertical tab,
//   form feed and the DOS end-of-file byte 0x1A) at both ends of a line are
//   dropped, and a blank line is skipped;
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
//   them, and at most 255 bytes of it are taken;
// - a whole section lists each line as `key=value` (quotes kept) or, for a
//   line without '=', as the line itself, through a 2048-byte buffer: the
//   line that does not fit is cut two bytes before the buffer's end (the
//   list then ends with two zeros) and nothing after it is listed.
//
// Encodings, as a kit made on Windows comes:
// - a file starting with a UTF-16 byte order mark (either byte order) is
//   read as UTF-16; one with a UTF-8 mark as UTF-8 (the desktop would make
//   the mark part of the first line and lose the first section);
// - otherwise a file that is all well-formed UTF-8 is UTF-8, and any other
//   is in the Japanese code page, CP932: its values are shown as UTF-8 and
//   also kept as written, for file names written in that code page;
// - a file holding a zero byte without a UTF-16 mark (binary, or UTF-16
//   saved without its mark) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "updater/core/settings/kit_path.h"

namespace vq3 {

constexpr size_t kProfileValueLimit = 255;      // a 256-byte buffer and its zero
constexpr size_t kProfileSectionBuffer = 2048;  // lines, each with its zero, and a last zero

class ProfileFile {
 public:
  // Reads `path` once; the failure names the file and what is wrong when it
  // is missing, not a regular file, unreadable, too large or refused.
  static platform::Expected<ProfileFile> Load(const std::string& path);
  // From a file's bytes; the failure says why they are refused.
  static platform::Expected<ProfileFile> Read(const std::string& bytes);
  // From UTF-8 or CP932 text, for tests.
  static ProfileFile Parse(const std::string& text);

  // The value as UTF-8 text, to show.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& fallback) const;
  // The value as the file holds it (for a file read as CP932, in that code
  // page), quotes dropped and cut as GetString; empty when the key is missing.
  std::string GetWritten(const std::string& section, const std::string& key) const;
  // Whether the file was read as CP932: then what GetWritten and GetSection
  // give is in that code page, and Decode makes it UTF-8.
  bool cp932() const { return cp932_; }
  std::string Decode(const std::string& written) const;
  // A missing key gives `fallback`; a present one is converted as ProfileNumber.
  int32_t GetInt(const std::string& section, const std::string& key, int32_t fallback) const;
  // The section's lines in file order as written, through the section buffer.
  struct SectionLines {
    std::vector<std::string> lines;   // those that fit whole
    std::string cut;                  // the head of the next one, as far as the buffer
                                      // holds it; empty when no line was cut
    std::vector<std::string> unread;  // every line not held whole, the cut one first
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
  bool cp932_ = false;
};

// Leading blanks, an optional sign, then decimal digits up to the first other
// character; no digits gives 0. Values beyond 32 bits stop at the limit.
int32_t ProfileNumber(const std::string& text);

// The name of `key` in `section`, or of a value of a "ROM FILE" entry, as
// the kit's files are looked for (kit_path.h).
KitName KitNameOf(const ProfileFile& profile, const std::string& section, const std::string& key);
KitName KitNameFrom(const ProfileFile& profile, const std::string& written);

}  // namespace vq3
