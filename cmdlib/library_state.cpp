#include "cmdlib/library_state.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/trace.h"
#include "platform/windows.h"

namespace tpx {
namespace {

constexpr const char kProgressMessageName[] = "WM_USER_TepixProgress";
constexpr const char kLinkLibraryFile[] = "libZEPComm.so";

// The link library is loaded once and never unloaded: a failed binding or a
// destroyed connection leaves it in place, as bound code may still run.
void* LinkLibraryModule() {
  static void* module = nullptr;
  if (module != nullptr) return module;
  // The program's directory first, then our own, so that a client loading
  // libTPXCmd.so from elsewhere still finds the link library beside it.
  std::vector<std::string> folders = {
      platform::ProgramDirectory(),
      platform::ModuleDirectory(reinterpret_cast<const void*>(&State))};
  platform::Expected<void*> loaded = platform::LoadModule(kLinkLibraryFile, folders);
  if (!loaded) {
    platform::Tracef("%s: %s\n", kLinkLibraryFile, loaded.error().c_str());
    return nullptr;
  }
  module = *loaded;
  return module;
}

LibraryState*& StatePointer() {
  // Not a static object: the exit handlers would destroy it before the
  // library's unload hook runs. ReleaseLibraryState frees it at unload.
  static LibraryState* state = nullptr;
  return state;
}

// Under dlclose the unload hook may have run first and released the state.
void CloseOpenPort() {
  if (StatePointer() == nullptr) return;
  CommandConnection* connection = StatePointer()->currentConnection.get();
  if (connection != nullptr && connection->IsOpen()) connection->Close();
}

}  // namespace

LibraryState& State() {
  LibraryState*& state = StatePointer();
  if (state == nullptr) state = new LibraryState;
  return *state;
}

// The platform's port table and the link library's state are static objects
// made by the first open, so the exit handlers destroy them, while a
// library's unload hook runs only after all exit handlers. A handler of our
// own, registered after they were made, runs before they go and closes the
// port while everything it needs is still there. Under dlclose the unload
// hook closes the port itself, and this handler then finds nothing to do.
void ClosePortAtExit() {
  static bool registered = false;
  if (!registered) registered = std::atexit(CloseOpenPort) == 0;
}

void ReleaseLibraryState() {
  ResetLibraryState();
  delete StatePointer();
  StatePointer() = nullptr;
}

bool RegisterProgressMessage() {
  State().progressMessage = platform::RegisterMessage(kProgressMessageName);
  return State().progressMessage != 0;
}

uint8_t Init(uint32_t owner_window, void* module, const SymbolResolver& resolve) {
  State().currentConnection = std::make_unique<CommandConnection>(owner_window);
  // Without its progress message the library cannot serve its owner window;
  // where a loader cannot refuse to load us, the binding refuses instead.
  if (State().progressMessage == 0 && !RegisterProgressMessage()) return 0;
  if (module == nullptr) return 0;
  return Connection()->Bind(module, resolve) ? 1 : 0;
}

uint8_t InitWithLinkLibrary(uint32_t owner_window) {
  void* module = LinkLibraryModule();
  return Init(owner_window, module,
              [module](const char* name) { return platform::ResolveSymbol(module, name); });
}

uint8_t UseWM(uint32_t flag) {
  State().useWindowMessages = static_cast<uint8_t>(flag & 0xFF);
  return State().useWindowMessages;
}

int32_t UserCancel(int32_t flag) {
  State().userCancel = static_cast<uint8_t>(flag & 0xFF);
  CommandConnection* connection = Connection();
  if (connection == nullptr || connection->ZEPUserCancel == nullptr) return 0;
  return connection->ZEPUserCancel(flag);
}

void ResetLibraryState() {
  LibraryState& state = State();
  state.currentConnection.reset();
  state.useWindowMessages = 0;
  state.userCancel = 0;
  state.reproStatus = kReproNotStarted;
}

}  // namespace tpx
