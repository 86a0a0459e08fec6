// The fifteen exports of libTPXCmd.so and the transfer's account beside
// them: each one line into the core.
#include <cstdlib>
#include <type_traits>

#include "cmdlib/cmdlib_exports.h"
#include "cmdlib/library_state.h"
#include "cmdlib/repro_engine.h"
#include "cmdlib/system_commands.h"
#include "cmdlib/transfer_account.h"

namespace {

// Each declaration in cmdlib_exports.h has the type its row of the table
// gives it, so that what clients resolve and what is exported cannot drift
// (each definition below must match its declaration in turn).
#define TPX_EXPORT(binding, result, name, parameters)      \
  static_assert(std::is_same_v<decltype(&name), name##Fn>, \
                #name " is declared otherwise than cmdlib_exports.def says");
#include "cmdlib/cmdlib_exports.def"
#undef TPX_EXPORT

// No C++ exception may cross into a C caller: an export that can throw (it
// allocates, or the link library's waits run the caller's window
// procedures) turns one into its failure result.
template <typename Result, typename Body>
Result NoThrow(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The progress message is registered as the library is loaded; the
// connection goes (closing an open port) as it is unloaded.
__attribute__((constructor)) void OnLoad() {
  NoThrow(false, [] { return tpx::RegisterProgressMessage(); });  // else TPXInit refuses
}
__attribute__((destructor)) void OnUnload() {
  NoThrow(true, [] {
    tpx::ReleaseLibraryState();
    return true;
  });
}

// The connection when TPXInit bound the link library; a call made against
// the expected order fails instead of jumping through a missing entry point.
tpx::CommandConnection* Bound() {
  tpx::CommandConnection* connection = tpx::Connection();
  return connection != nullptr && connection->Bound() ? connection : nullptr;
}

}  // namespace

extern "C" {

uint8_t TPXInit(uint32_t owner_window) {
  return NoThrow<uint8_t>(0, [&] { return tpx::InitWithLinkLibrary(owner_window); });
}
uint8_t TPXOpen(const char* port_name) {
  return NoThrow<uint8_t>(0, [&] {
    if (Bound() == nullptr || port_name == nullptr || Bound()->Open(port_name) == 0) return 0;
    tpx::ClosePortAtExit();
    return 1;
  });
}
int32_t TPXClose(void) {
  return NoThrow<int32_t>(0, [] { return Bound() != nullptr ? Bound()->Close() : 0; });
}
void TPXFreeBuf(void* block) {
  std::free(block);
}
uint8_t TPXReceiveStart(void) {
  return NoThrow<uint8_t>(0, [] { return Bound() != nullptr ? tpx::ReceiveStart() : 0; });
}
uint8_t TPXWsysReset(void) {
  return NoThrow<uint8_t>(0, [] { return Bound() != nullptr ? tpx::WsysReset() : 0; });
}
uint8_t TPXWsysQuit(void) {
  return NoThrow<uint8_t>(0, [] { return Bound() != nullptr ? tpx::WsysQuit() : 0; });
}
uint8_t TPXWsysReceiveQimAll(void** block, uint32_t* length) {
  if (block == nullptr || length == nullptr) return 0;
  *block = nullptr;
  return NoThrow<uint8_t>(
      0, [&] { return Bound() != nullptr ? tpx::WsysReceiveQimAll(block, length) : 0; });
}
uint8_t TPXWsysSetBaud(uint32_t bits_per_second) {
  return NoThrow<uint8_t>(
      0, [&] { return Bound() != nullptr ? tpx::WsysSetBaud(bits_per_second) : 0; });
}
void TPXUseWM(uint32_t flag) {
  tpx::UseWM(flag);
}
int32_t TPXUserCancel(int32_t flag) {
  return NoThrow<int32_t>(0, [&] { return tpx::UserCancel(flag); });
}
uint8_t TPXSetSpeed(int32_t bits_per_second) {
  if (tpx::Connection() != nullptr)
    tpx::Connection()->baudRate = static_cast<uint32_t>(bits_per_second);
  return 1;
}
uint8_t TPXWsysPatchSendVQ3(const char* rom_path, const char* map_path, int32_t transfer_baud,
                            int32_t send_command) {
  return NoThrow<uint8_t>(0, [&] {
    if (Bound() == nullptr) return uint8_t{0};
    return tpx::WsysPatchSendVQ3(rom_path, map_path, transfer_baud, send_command);
  });
}
void TPXSetReproStatus(int32_t status) {
  tpx::State().reproStatus = status;
}
int32_t TPXGetReproStatus(void) {
  return tpx::State().reproStatus;
}
uint8_t TPXGetTransferAccount(TPXTransferAccount* account) {
  return tpx::CopyAccount(account);
}
uint8_t TPXGetOpenRefusal(TPXOpenRefusal* refusal) {
  return NoThrow<uint8_t>(0,
                          [&] { return Bound() != nullptr ? Bound()->OpenRefusal(refusal) : 0; });
}

}  // extern "C"
