// Text that did not come from this program (the organizer's lines, file
// contents and names, settings values, other processes' names) passes this
// one filter before a terminal, a log or the trace output sees it, so that
// no such text can move the cursor, retitle a window or clear a screen.
//
// The filter keeps valid UTF-8 as it is and shows everything else as
// "\xNN": a control character (C0, DEL, and C1 U+0080..U+009F, which some
// terminals take as escapes of one byte: U+009B is CSI) by its code, and a
// byte that begins no well-formed UTF-8 character by its value. A character
// that is printed as nothing yet changes what is shown around it (the bidi
// embeddings, overrides and isolates, the zero-width characters and the byte
// order mark) is shown as "\uNNNN", so that no model name reads backwards or
// hides a character; the width of a line counts that escape. A backslash
// stays a backslash: the filter keeps a text harmless, not reversible, and a
// Windows path reads as it was typed. Its result passes it again unchanged.
// JSON does not use it: a JSON string keeps the text and escapes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// One character of `text` at byte `at`, decoded strictly: no overlong form,
// no surrogate, nothing above U+10FFFF, no sequence cut short.
struct Utf8Char {
  size_t length = 1;     // bytes taken; 1 for a byte that is not UTF-8
  long code_point = -1;  // -1 for such a byte
};
Utf8Char DecodeUtf8(std::string_view text, size_t at);

// C0 (below U+0020), DEL and C1 (U+0080..U+009F).
bool IsControlCharacter(long code_point);

// U+200B..U+200F, U+202A..U+202E, U+2066..U+2069 and U+FEFF.
bool IsHiddenFormatCharacter(long code_point);

// True when the filter leaves `text` as it is: valid UTF-8 without a control
// or hidden format character.
bool IsShownAsItIs(std::string_view text);

// `text` as one line: every control character shown, line feeds too.
std::string OutsideText(std::string_view text);
// `text` with its line feeds kept as line breaks (a message's lines).
std::string OutsideLines(std::string_view text);

}  // namespace platform
