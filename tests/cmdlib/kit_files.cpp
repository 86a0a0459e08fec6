/*
 * Builds small update kits for the tests and reads trace output back. MakeImage makes a repeatable
 * pseudo-random image. WriteRom writes that image to disk, scrambled byte by byte through
 * ScrambleByte and followed by a two-byte trailer when asked. MapText renders the KitLayout
 * addresses as loader-map text. Sum16 gives the 16-bit byte sum that expected checksums are built
 * from. TraceCapture points VQ3_TRACE at a file in its own temporary folder and reads it back.
 */
#include "tests/cmdlib/kit_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tpxtest {

std::vector<uint8_t> MakeImage(size_t length, uint32_t jreprog, uint32_t seed) {
  std::vector<uint8_t> image(length);
  // The seed is mixed once, then each byte takes bits 16 to 23 of a linear congruential state, so
  // the same seed and length always give the same image.
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // Both zero bytes are written only when they fit. With length 0x12000 and jreprog 0x1234, bytes
  // 0x1234 and 0x1235 become 0; a jreprog at or past length minus one leaves the image as
  // generated.
  if (jreprog + 1 < length) image[jreprog] = image[jreprog + 1] = 0;
  return image;
}

uint8_t ScrambleByte(uint8_t plain, const Scrambling& s) {
  // Rotates left by rotate mod 8; the (8 - n) % 8 keeps a rotate of 0 from shifting by 8. Example:
  // plain 0x81 with rotate 3 gives 0x0C, and XOR with key 0x5A gives 0x56.
  unsigned n = s.rotate % 8u;
  uint8_t rotated = static_cast<uint8_t>(((plain << n) | (plain >> ((8u - n) % 8u))) & 0xFF);
  return static_cast<uint8_t>(rotated ^ s.key);
}

void WriteRom(const std::string& path, const std::vector<uint8_t>& image, const Scrambling& s,
              const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> bytes = image;
  if (s.on) {
    for (uint8_t& b : bytes) b = ScrambleByte(b, s);
    // The trailer is the rotate count and then the key, after the scrambled bytes; `tail` is
    // appended afterwards without scrambling.
    bytes.push_back(s.rotate);
    bytes.push_back(s.key);
  }
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string MapText(const KitLayout& l) {
  char text[1024];
  // Every address is printed as eight uppercase hex digits, on lines ending in CR LF.
  std::snprintf(text, sizeof text,
                "Loader map\r\n"
                "Name              Address\r\n"
                "RemoteTuneRate    %08X\r\n"
                "RemoteProgFlash   %08X\r\n"
                "RemoteProg64k     %08X\r\n"
                "RemoteSetbank     %08X\r\n"
                "RemoteChkSum      %08X\r\n"
                "RemoteUnlock      %08X\r\n"
                "ReFmtDBank        %08X\r\n"
                "_JREPROG          %08X\r\n"
                "REPROG            %08X\r\n",
                l.tune_rate, l.prog_flash, l.prog64k, l.setbank, l.chksum, l.unlock, l.refmt_dbank,
                l.jreprog, l.reprog);
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

uint16_t Sum16(const std::vector<uint8_t>& bytes, size_t count) {
  uint16_t sum = 0;
  // Stops at `count` or at the end of `bytes`, whichever comes first, and wraps modulo 65536.
  for (size_t i = 0; i < count && i < bytes.size(); ++i)
    sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

TraceCapture::TraceCapture() : file_(dir_ / "trace.txt") {
  // Overwrites any earlier value; the destructor removes the variable rather than restoring that
  // value.
  setenv("VQ3_TRACE", file_.c_str(), 1);
}

TraceCapture::~TraceCapture() {
  unsetenv("VQ3_TRACE");
}

std::string TraceCapture::Text() const {
  // If the traced code never wrote the file, nothing is read and the result is empty.
  std::ifstream in(file_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> TraceCapture::Lines() const {
  std::vector<std::string> lines;
  std::stringstream s(Text());
  // getline drops only the line feed, so a carriage return written by the traced code stays at the
  // end of its line.
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

}  // namespace tpxtest
