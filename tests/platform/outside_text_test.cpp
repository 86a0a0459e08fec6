// The one filter of outside text, and the strict UTF-8 decoder under it.
#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Each row gives one raw input and two expected outputs: one for OutsideText, which keeps
// everything on one line, and one for OutsideLines. The only row where the two differ is the line
// feed: OutsideLines keeps it as a real line break, while OutsideText writes it as \x0A.
TEST(OutsideText, ShowsEveryControlAndStrayByteAsItsCode) {
  struct Case {
    const char* name;
    std::string text, one_line, lines;
  };
  const Case cases[] = {
      {"plain ASCII stays", "TR-150 V2.01", "TR-150 V2.01", "TR-150 V2.01"},
      {"UTF-8 stays", "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"colour escape", "TR-150\x1B[31mRED", "TR-150\\x1B[31mRED", "TR-150\\x1B[31mRED"},
      {"screen clear", "\x1B[2J", "\\x1B[2J", "\\x1B[2J"},
      {"window title (OSC)", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07", "\\x1B]0;owned\\x07"},
      {"C1 CSI as UTF-8 (U+009B)",
       "a\xC2\x9B"
       "31mb",
       "a\\x9B31mb", "a\\x9B31mb"},
      {"C1 CSI as a lone byte",
       "a\x9B"
       "31mb",
       "a\\x9B31mb", "a\\x9B31mb"},
      {"carriage return redraws a line", "ok\rfail", "ok\\x0Dfail", "ok\\x0Dfail"},
      {"line feed: a line of its own only where kept", "a\nb", "a\\x0Ab", "a\nb"},
      {"tab, backspace, DEL", "\t\b\x7F", "\\x09\\x08\\x7F", "\\x09\\x08\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
      {"overlong ESC in three bytes", "\xE0\x80\x9B", "\\xE0\\x80\\x9B", "\\xE0\\x80\\x9B"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at the end", "ab\xE6\x97", "ab\\xE6\\x97", "ab\\xE6\\x97"},
      {"Latin-1, not UTF-8",
       "M\xFC"
       "ller",
       "M\\xFCller", "M\\xFCller"},
      {"right-to-left override reverses a model name",
       "TR-\xE2\x80\xAE"
       "051",
       "TR-\\u202E051", "TR-\\u202E051"},
      {"embedding and isolates, first and last of each range",
       "\xE2\x80\xAA\xE2\x81\xA6"
       "a\xE2\x81\xA9",
       "\\u202A\\u2066a\\u2069", "\\u202A\\u2066a\\u2069"},
      {"zero-width space, right-to-left mark, byte order mark",
       "T\xE2\x80\x8BR\xE2\x80\x8F\xEF\xBB\xBF", "T\\u200BR\\u200F\\uFEFF",
       "T\\u200BR\\u200F\\uFEFF"},
      {"their neighbours stay (U+2010, U+202F, U+FEFE)", "\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE",
       "\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE", "\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE"},
      {"backslash stays", "C:\\ROM\\x41", "C:\\ROM\\x41", "C:\\ROM\\x41"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutsideText(c.text), c.one_line) << c.name;
    EXPECT_EQ(OutsideLines(c.text), c.lines) << c.name;
    // This holds because backslashes pass through unchanged: the written-out codes are plain
    // ASCII, so filtering them a second time finds nothing to change.
    EXPECT_EQ(OutsideText(c.one_line), c.one_line) << c.name << ": filtered twice";
    // IsShownAsItIs must be true exactly when OutsideText would return its input unchanged.
    EXPECT_EQ(IsShownAsItIs(c.text), c.text == c.one_line) << c.name;
  }
}

// DecodeUtf8 returns the number of bytes it used and the code point. Every rejected sequence gives
// length 1 and code point -1, so a caller steps over one bad byte and tries again at the next one.
TEST(OutsideText, DecodesStrictly) {
  struct Case {
    const char* bytes;
    size_t length;
    long code_point;
  };
  // The valid rows are the lowest and highest values of each sequence length, for example 0x80 and
  // 0x7FF for two bytes. In the last row, the lead byte is followed by '(', which is not a
  // continuation byte, so only the lead is consumed.
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC1\xBF", 1, -1},          // overlong two bytes
      {"\xE0\x9F\xBF", 1, -1},      // overlong three bytes
      {"\xF0\x8F\xBF\xBF", 1, -1},  // overlong four bytes
      {"\xED\xBF\xBF", 1, -1},      // surrogate
      {"\xF5\x80\x80\x80", 1, -1},  // lead byte beyond U+10FFFF
      {"\x80", 1, -1},              // continuation without a lead
      {"\xC3(", 1, -1},             // lead without its continuation
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(got.length, c.length) << c.bytes;
    EXPECT_EQ(got.code_point, c.code_point) << c.bytes;
  }
}

// A port held by a process whose name is an escape: its open error is traced,
// and "-" sends the trace to a terminal.
TEST(OutsideText, TraceOutputIsFiltered) {
  vq3test::TempDir dir;
  const std::string file = dir / "trace.log";
  // VQ3_TRACE names the file that Trace writes to, so the test can read back exactly what was
  // traced.
  vq3test::ScopedEnv trace("VQ3_TRACE", file);
  Trace("COM1 is in use by another program (\x1B]0;owned\x07, pid 9).\n");
  // The escape and BEL come back as codes, but the final newline stays a real line break, the way
  // OutsideLines renders text.
  EXPECT_EQ(vq3test::ReadFile(file),
            "COM1 is in use by another program (\\x1B]0;owned\\x07, pid 9).\n");
}

}  // namespace
}  // namespace platform
