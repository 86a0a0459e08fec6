#include "tests/cmdlib/tpxcmd_library.h"

#include <cstdio>
#include <string>

#include "platform/modules.h"

namespace tpxtest {

const tpx::CommandLibraryEntryPoints* LoadTpxCmd() {
  // Never unloaded: tests that end with a port open must not race the unload.
  static tpx::CommandLibraryModule* module = new tpx::CommandLibraryModule;
  static bool bound = [] {
    std::string error;
    if (module->Load({platform::ProgramDirectory()}, &error)) return true;
    std::fprintf(stderr, "%s", error.c_str());
    return false;
  }();
  return bound ? &module->entries() : nullptr;
}

}  // namespace tpxtest
