#include "cmdlib/tpxcmd_loader.h"

#include "platform/modules.h"

namespace tpx {
namespace {

template <typename Fn>
void Resolve(void* module, EntryPointResolver resolve, const char* name, Fn& field) {
  field = reinterpret_cast<Fn>(resolve(module, name));
}

bool Complete(const CommandLibraryEntryPoints& e) {
  const void* all[] = {reinterpret_cast<const void*>(e.TPXInit),
                       reinterpret_cast<const void*>(e.TPXOpen),
                       reinterpret_cast<const void*>(e.TPXClose),
                       reinterpret_cast<const void*>(e.TPXFreeBuf),
                       reinterpret_cast<const void*>(e.TPXReceiveStart),
                       reinterpret_cast<const void*>(e.TPXWsysReset),
                       reinterpret_cast<const void*>(e.TPXWsysQuit),
                       reinterpret_cast<const void*>(e.TPXWsysReceiveQimAll),
                       reinterpret_cast<const void*>(e.TPXWsysSetBaud),
                       reinterpret_cast<const void*>(e.TPXUseWM),
                       reinterpret_cast<const void*>(e.TPXUserCancel),
                       reinterpret_cast<const void*>(e.TPXSetSpeed),
                       reinterpret_cast<const void*>(e.TPXWsysPatchSendVQ3),
                       reinterpret_cast<const void*>(e.TPXSetReproStatus),
                       reinterpret_cast<const void*>(e.TPXGetReproStatus)};
  for (const void* address : all) {
    if (address == nullptr) return false;
  }
  return true;
}

}  // namespace

bool ResolveCommandLibrary(void* module, EntryPointResolver resolve, CommandLibraryEntryPoints& e) {
  Resolve(module, resolve, "TPXInit", e.TPXInit);
  Resolve(module, resolve, "TPXOpen", e.TPXOpen);
  Resolve(module, resolve, "TPXClose", e.TPXClose);
  Resolve(module, resolve, "TPXFreeBuf", e.TPXFreeBuf);
  Resolve(module, resolve, "TPXReceiveStart", e.TPXReceiveStart);
  Resolve(module, resolve, "TPXWsysReset", e.TPXWsysReset);
  Resolve(module, resolve, "TPXWsysQuit", e.TPXWsysQuit);
  Resolve(module, resolve, "TPXWsysReceiveQimAll", e.TPXWsysReceiveQimAll);
  Resolve(module, resolve, "TPXWsysSetBaud", e.TPXWsysSetBaud);
  Resolve(module, resolve, "TPXUseWM", e.TPXUseWM);
  Resolve(module, resolve, "TPXUserCancel", e.TPXUserCancel);
  Resolve(module, resolve, "TPXSetSpeed", e.TPXSetSpeed);
  Resolve(module, resolve, "TPXWsysPatchSendVQ3", e.TPXWsysPatchSendVQ3);
  Resolve(module, resolve, "TPXSetReproStatus", e.TPXSetReproStatus);
  Resolve(module, resolve, "TPXGetReproStatus", e.TPXGetReproStatus);
  if (Complete(e)) return true;
  e = CommandLibraryEntryPoints{};
  return false;
}

bool CommandLibraryModule::Load(const std::vector<std::string>& folders, std::string* error) {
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
  account_ = reinterpret_cast<TPXGetTransferAccountFn>(
      platform::ResolveSymbol(module_, "TPXGetTransferAccount"));
  open_refusal_ =
      reinterpret_cast<TPXGetOpenRefusalFn>(platform::ResolveSymbol(module_, "TPXGetOpenRefusal"));
  if (error != nullptr) error->clear();
  return true;
}

void CommandLibraryModule::Unload() {
  if (module_ != nullptr) platform::UnloadModule(module_);
  module_ = nullptr;
  entries_ = CommandLibraryEntryPoints{};
  account_ = nullptr;
  open_refusal_ = nullptr;
}

}  // namespace tpx
