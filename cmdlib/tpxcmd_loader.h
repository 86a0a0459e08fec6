// The loader of libTPXCmd.so for its clients: the library is found by file
// name at run time, never linked, and its fifteen exports are resolved all or
// nothing, as the update application binds it.
#pragma once

#include <string>
#include <vector>

#include "cmdlib/cmdlib_exports.h"

namespace tpx {

constexpr const char kCommandLibraryFile[] = "libTPXCmd.so";

// The fifteen entry points, in the order they are resolved.
struct CommandLibraryEntryPoints {
  TPXInitFn TPXInit = nullptr;
  TPXOpenFn TPXOpen = nullptr;
  TPXCloseFn TPXClose = nullptr;
  TPXFreeBufFn TPXFreeBuf = nullptr;
  TPXReceiveStartFn TPXReceiveStart = nullptr;
  TPXWsysResetFn TPXWsysReset = nullptr;
  TPXWsysQuitFn TPXWsysQuit = nullptr;
  TPXWsysReceiveQimAllFn TPXWsysReceiveQimAll = nullptr;
  TPXWsysSetBaudFn TPXWsysSetBaud = nullptr;
  TPXUseWMFn TPXUseWM = nullptr;
  TPXUserCancelFn TPXUserCancel = nullptr;
  TPXSetSpeedFn TPXSetSpeed = nullptr;
  TPXWsysPatchSendVQ3Fn TPXWsysPatchSendVQ3 = nullptr;
  TPXSetReproStatusFn TPXSetReproStatus = nullptr;
  TPXGetReproStatusFn TPXGetReproStatus = nullptr;
};

// Name -> address, null when the name is missing.
using EntryPointResolver = void* (*)(void* module, const char* name);

// Resolves all fifteen names in table order before testing any of them.
// True only when every one was found; otherwise `entries` is left empty.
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
  const CommandLibraryEntryPoints& entries() const { return entries_; }
  // TPXGetTransferAccount, resolved beside the fifteen; null when the
  // library lacks it, which does not keep the library from binding.
  TPXGetTransferAccountFn account() const { return account_; }
  // TPXGetOpenRefusal, likewise.
  TPXGetOpenRefusalFn open_refusal() const { return open_refusal_; }

 private:
  void* module_ = nullptr;
  CommandLibraryEntryPoints entries_;
  TPXGetTransferAccountFn account_ = nullptr;
  TPXGetOpenRefusalFn open_refusal_ = nullptr;
};

}  // namespace tpx
