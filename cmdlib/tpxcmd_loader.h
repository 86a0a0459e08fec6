// The loader of libTPXCmd.so for its clients: the library is found by file
// name at run time, never linked, and its fifteen exports are resolved all or
// nothing, as the update application binds it; its extensions as far as it
// has them.
#pragma once

#include <string>
#include <vector>

#include "cmdlib/cmdlib_exports.h"

namespace tpx {

constexpr const char kCommandLibraryFile[] = "libTPXCmd.so";

// The entry points, one for each row of cmdlib_exports.def in its order:
// the fifteen, then the extensions, null where the library lacks them.
struct CommandLibraryEntryPoints {
#define TPX_EXPORT(binding, result, name, parameters) name##Fn name = nullptr;
#include "cmdlib/cmdlib_exports.def"
#undef TPX_EXPORT
};

// Name -> address, null when the name is missing.
using EntryPointResolver = void* (*)(void* module, const char* name);

// Resolves every name of the table in its order before testing any of them.
// True only when each of the fifteen was found, whatever became of the
// extensions; otherwise `entries` is left empty.
bool ResolveCommandLibrary(void* module, EntryPointResolver resolve,
                           CommandLibraryEntryPoints& entries);

// A loaded and bound libTPXCmd.so. Unloading it destroys the library's
// connection, which closes a port still open.
class CommandLibraryModule {
 public:
  CommandLibraryModule() = default;
  ~CommandLibraryModule() { Unload(); }
  CommandLibraryModule(const CommandLibraryModule&) = delete;
  CommandLibraryModule& operator=(const CommandLibraryModule&) = delete;

  // Loads the library from the first of `folders` that has it and binds it.
  // False (the module released again, `error` saying why) when the library
  // is missing or lacks an entry point.
  bool Load(const std::vector<std::string>& folders, std::string* error = nullptr);
  void Unload();
  bool Loaded() const { return module_ != nullptr; }
  // The extensions (TPXGetTransferAccount, TPXGetOpenRefusal) are null when
  // the library lacks them, which does not keep it from binding.
  const CommandLibraryEntryPoints& entries() const { return entries_; }

 private:
  void* module_ = nullptr;
  CommandLibraryEntryPoints entries_;
};

}  // namespace tpx
