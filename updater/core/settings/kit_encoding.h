// The encodings an update kit made on Windows comes in: its settings file in
// the Japanese code page (CP932, Shift-JIS with Microsoft's additions) or as
// UTF-16 with a byte order mark, where this program reads UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vq3 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(const std::string& bytes);

// A byte that starts a two-byte character of CP932; the byte after it is
// part of that character whatever its value ('\\', ']' and letters included).
bool IsCp932Lead(unsigned char byte);

// The length of the head of `bytes` that is at most `limit` bytes and does
// not end in the first byte of a two-byte character.
size_t Cp932Head(const std::string& bytes, size_t limit);

// CP932 text as UTF-8; a byte the code page has no character for becomes
// U+FFFD, so the result is always well-formed.
std::string Cp932ToUtf8(const std::string& bytes);

// UTF-16 text without its byte order mark as UTF-8. Nothing, with the
// offset of the first bad code unit in `bad_at`, when a surrogate stands
// alone or the length is odd.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes, bool big_endian, size_t* bad_at);

}  // namespace vq3
