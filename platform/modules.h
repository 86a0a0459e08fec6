// Shared libraries loaded by file name at run time.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"

namespace platform {

// Loads `file_name` from the first folder of `folders` that has it: the
// module (never nullptr), or what failed, a line per folder.
Expected<void*> LoadModule(const std::string& file_name, const std::vector<std::string>& folders);
// The same for the command library's loader, which still takes its reason
// this way until it moves to the form above.
inline void* LoadModule(const std::string& file_name, const std::vector<std::string>& folders,
                        std::string* error) {
  Expected<void*> module = LoadModule(file_name, folders);
  if (error != nullptr) *error = module ? "" : module.error();
  return module ? *module : nullptr;
}
void* ResolveSymbol(void* module, const char* name);
void UnloadModule(void* module);

// Folder of the running program (from /proc/self/exe), without a trailing '/'.
std::string ProgramDirectory();
// Folder of the shared object that holds `address` (found with dladdr).
std::string ModuleDirectory(const void* address);

}  // namespace platform
