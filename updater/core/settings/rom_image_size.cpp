/*
 * Works out a ROM image's size from the file's length alone, without opening it. Whole kilobytes
 * are image, and a remainder of exactly two bytes is the trailer of a scrambled image.
 * DescribeRomImage turns that into one line of text, including any error.
 */
#include "updater/core/settings/rom_image_size.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vq3 {
namespace {

constexpr uint64_t kBlockSize = 1024;  // the image is whole kilobytes
constexpr uint64_t kTrailerSize = 2;   // rotate count, xor key

}  // namespace

platform::Expected<RomImageSize> ReadRomImageSize(const std::string& rom_path) {
  // The length alone decides; stat opens nothing, so a FIFO cannot hold us.
  struct stat st {};
  if (stat(rom_path.c_str(), &st) != 0) return platform::Failure{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return platform::Failure{"not a regular file"};
  RomImageSize size;
  size.fileLength = static_cast<uint64_t>(st.st_size);
  // For example, 65538 bytes give a 65536-byte image and a remainder of 2, so the image is
  // scrambled.
  size.imageLength = size.fileLength - size.fileLength % kBlockSize;
  size.scrambled = size.fileLength % kBlockSize == kTrailerSize;
  return size;
}

std::string DescribeRomImage(const std::string& rom_path) {
  const platform::Expected<RomImageSize> size = ReadRomImageSize(rom_path);
  if (!size) return "ROM image: unknown (" + size.error() + ")";
  std::string text = "ROM image: " + std::to_string(size->imageLength / kBlockSize) + " KB (" +
                     std::to_string(size->imageLength) + " bytes), " +
                     (size->scrambled ? "scrambled" : "not scrambled");
  // Only a trailer of exactly two bytes is subtracted, so 65539 bytes give an unscrambled image
  // with 3 ignored bytes.
  const uint64_t ignored =
      size->fileLength - size->imageLength - (size->scrambled ? kTrailerSize : 0);
  if (ignored == 1) text += ", 1 trailing byte ignored";
  if (ignored > 1) text += ", " + std::to_string(ignored) + " trailing bytes ignored";
  return text;
}

}  // namespace vq3
