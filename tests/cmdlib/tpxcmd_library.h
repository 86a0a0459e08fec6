// libTPXCmd.so loaded by name from the test program's folder, as the update
// application loads it, with its fifteen exports resolved.
#pragma once

#include "cmdlib/tpxcmd_loader.h"

namespace tpxtest {

// Loaded once and kept for the whole process; null when the library or one
// export is missing.
const tpx::CommandLibraryEntryPoints* LoadTpxCmd();

}  // namespace tpxtest
