// Making the folders the simulator writes into (kits, port links).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/expected.h"

namespace orgsim {

// Creates `path` and every missing parent with `mode`, or says which folder
// cannot be made and why.
platform::Status MakeFolders(const std::string& path, mode_t mode);

}  // namespace orgsim
