#include "platform/outside_text.h"

namespace platform {
namespace {

std::string Filter(std::string_view text, bool keep_line_feeds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // A lower bound only, since every escape is longer than what it replaces.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text, i);
    const bool shown = c.code_point >= 0 && !IsControlCharacter(c.code_point) &&
                       !IsHiddenFormatCharacter(c.code_point);
    // A line feed is a control character, so it is kept only when asked.
    if (shown || (keep_line_feeds && c.code_point == '\n')) {
      out.append(text, i, c.length);
    } else if (IsHiddenFormatCharacter(c.code_point)) {
      // All of them lie in U+200B..U+FEFF: four digits say each.
      const auto value = static_cast<unsigned>(c.code_point);
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.append(1, kHex[(value >> shift) & 0x0F]);
    } else {
      // The code of a control character, the value of a stray byte: both
      // below 0x100.
      const auto value = static_cast<unsigned>(
          c.code_point >= 0 ? c.code_point : static_cast<unsigned char>(text[i]));
      out.append("\\x").append(1, kHex[value >> 4]).append(1, kHex[value & 0x0F]);
    }
    i += c.length;
  }
  return out;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead};
  // The length a lead byte announces; C0, C1 and F5..FF begin nothing.
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  // The default Utf8Char, one byte with code -1, marks a stray lead byte; decoding resumes at the
  // next byte.
  if (length == 0 || at + length > text.size()) return {};
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  long code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + k) & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and so counts as a stray byte.
  constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {length, code};
}

bool IsControlCharacter(long code_point) {
  // C0 controls, then DEL through the end of C1.
  return (code_point >= 0 && code_point < 0x20) || (code_point >= 0x7F && code_point <= 0x9F);
}

bool IsHiddenFormatCharacter(long code_point) {
  return (code_point >= 0x200B && code_point <= 0x200F) ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069) || code_point == 0xFEFF;
}

bool IsShownAsItIs(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text, i);
    if (c.code_point < 0 || IsControlCharacter(c.code_point) ||
        IsHiddenFormatCharacter(c.code_point)) {
      return false;
    }
    i += c.length;
  }
  return true;
}

std::string OutsideText(std::string_view text) {
  return Filter(text, false);
}

std::string OutsideLines(std::string_view text) {
  return Filter(text, true);
}

}  // namespace platform
