/*
 * Binds the command library at run time. ResolveCommandLibrary fills one pointer per row of the
 * exports table, and CommandLibraryModule::Load opens the module, binds it, and releases it again
 * when binding fails. Unload closes the module and clears every pointer.
 */
#include "cmdlib/tpxcmd_loader.h"

#include "platform/modules.h"

namespace tpx {

// The rows' binding, as a test of a resolved entry point: only a required
// one that is missing fails the binding.
#define TPX_FOUND_required(name) e.name != nullptr
// Optional rows always pass, so a missing extension only leaves its pointer null.
#define TPX_FOUND_optional(name) true

bool ResolveCommandLibrary(void* module, EntryPointResolver resolve, CommandLibraryEntryPoints& e) {
#define TPX_EXPORT(binding, result, name, parameters) \
  e.name = reinterpret_cast<name##Fn>(resolve(module, #name));
#include "cmdlib/cmdlib_exports.def"
#undef TPX_EXPORT
  bool all = true;
// Runs only after every name has been resolved, and tests them all in table order.
#define TPX_EXPORT(binding, result, name, parameters) all = all && TPX_FOUND_##binding(name);
#include "cmdlib/cmdlib_exports.def"
#undef TPX_EXPORT
  // Extensions that were found are cleared as well, so a failed binding leaves nothing callable.
  if (!all) e = CommandLibraryEntryPoints{};
  return all;
}

#undef TPX_FOUND_required
#undef TPX_FOUND_optional

bool CommandLibraryModule::Load(const std::vector<std::string>& folders, std::string* error) {
  // A second Load first releases the module loaded before.
  Unload();
  std::string why;
  module_ = platform::LoadModule(kCommandLibraryFile, folders, &why);
  if (module_ == nullptr) {
    if (error != nullptr) *error = why;
    return false;
  }
  if (!ResolveCommandLibrary(module_, platform::ResolveSymbol, entries_)) {
    if (error != nullptr)
      *error = std::string(kCommandLibraryFile) + ": an entry point is missing\n";
    Unload();
    return false;
  }
  // Clears any stale text from a reused error string.
  if (error != nullptr) error->clear();
  return true;
}

void CommandLibraryModule::Unload() {
  if (module_ != nullptr) platform::UnloadModule(module_);
  module_ = nullptr;
  entries_ = CommandLibraryEntryPoints{};
}

}  // namespace tpx
