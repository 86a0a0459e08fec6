// How long the image in a ROM file is and whether it is scrambled, told to the
// user before and during an update. Nothing in the files says how long the
// organizer's flash is, so a cut download would otherwise go unnoticed.
//
// Read as the command library reads the file: of L bytes, the image is the
// first L - (L mod 1024); when L mod 1024 is 2 the last two bytes are the
// scrambling trailer, other leftovers are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "platform/expected.h"

namespace vq3 {

struct RomImageSize {
  uint64_t fileLength = 0;
  uint64_t imageLength = 0;
  bool scrambled = false;
};

// The failure says why when the path is not a regular file that exists.
platform::Expected<RomImageSize> ReadRomImageSize(const std::string& rom_path);

// "ROM image: 72 KB (73728 bytes), scrambled", with what the file holds
// besides, or why it could not be read.
std::string DescribeRomImage(const std::string& rom_path);

}  // namespace vq3
