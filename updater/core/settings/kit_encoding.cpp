/*
 * Turns settings-file text written on Windows into the UTF-8 this program reads, and tells whether
 * bytes are already well-formed UTF-8. IsUtf8 decides whether a file is UTF-8 or CP932.
 * IsCp932Lead and Cp932Head keep two-byte CP932 characters whole when text is scanned or cut.
 * Cp932ToUtf8 converts through glibc's iconv, with Converter owning the descriptor. Utf16ToUtf8
 * decodes the code units itself and writes each code point with AppendUtf8.
 */
#include "updater/core/settings/kit_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vq3 {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Writes cp as one to four bytes, the lead byte carrying the length; for example U+00E9 gives 0xC3
// 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One conversion descriptor of glibc's iconv, closed on every way out.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open gives (iconv_t)-1 when the conversion is unknown, so the destructor closes only a
  // descriptor that opened.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

bool IsUtf8(const std::string& bytes) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = at(i);
    size_t length = 0;
    uint32_t cp = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // `least` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool IsCp932Lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

size_t Cp932Head(const std::string& bytes, size_t limit) {
  size_t i = 0;
  while (i < bytes.size() && i < limit) {
    const size_t length = IsCp932Lead(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
    // A lead byte whose pair would pass `limit` is left out: with "a\x82\xA0" and limit 2, the
    // head is 1 byte.
    if (i + length > limit) break;
    i += length;
  }
  // A lead byte as the last byte moves i one past the end, so the result is clamped to the length.
  return std::min(i, bytes.size());
}

std::string Cp932ToUtf8(const std::string& bytes) {
  std::string out;
  const Converter converter("UTF-8", "CP932");
  size_t i = 0;
  while (i < bytes.size()) {
    // Without glibc's CP932 module the text is still shown, each byte beyond
    // ASCII as the replacement character.
    if (!converter.ok()) {
      const unsigned char byte = static_cast<unsigned char>(bytes[i++]);
      if (byte < 0x80) {
        out += static_cast<char>(byte);
      } else {
        out += kReplacement;
      }
      continue;
    }
    char buffer[256];
    char* in = const_cast<char*>(bytes.data() + i);
    size_t in_left = bytes.size() - i;
    char* to = buffer;
    size_t room = sizeof buffer;
    // iconv moves `in` and `to` forward and lowers in_left and room, so the position in `bytes` is
    // taken from in_left.
    const size_t done = iconv(converter.get(), &in, &in_left, &to, &room);
    // errno is kept before the append can change it.
    const int why = errno;
    out.append(buffer, static_cast<size_t>(to - buffer));
    i = bytes.size() - in_left;
    // E2BIG only means the buffer is full, and the next round goes on from where this one stopped.
    if (done != static_cast<size_t>(-1) || why == E2BIG) continue;
    // EILSEQ or EINVAL (a lead byte at the end): that byte is replaced and
    // the conversion goes on after it.
    out += kReplacement;
    ++i;
    // Resets the descriptor's shift state before it converts again after the skipped byte.
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(const std::string& bytes, bool big_endian, size_t* bad_at) {
  const auto unit = [&](size_t k) -> uint32_t {
    const auto hi = static_cast<unsigned char>(bytes[k + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[k + (big_endian ? 1 : 0)]);
    return static_cast<uint32_t>(hi << 8 | lo);
  };
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) break;  // a low surrogate first
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= bytes.size()) break;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) break;
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, cp);
  }
  // Each break leaves i on the unit that failed, and an odd length leaves i on the last byte.
  if (i < bytes.size()) {
    if (bad_at != nullptr) *bad_at = i;
    return std::nullopt;
  }
  return out;
}

}  // namespace vq3
