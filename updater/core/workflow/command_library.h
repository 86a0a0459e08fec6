// The command library as the update application sees it: the fifteen entry
// points of libTPXCmd.so behind an interface, so that tests can put a
// recording fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "cmdlib/tpxcmd_loader.h"
#include "platform/modules.h"
#include "platform/serial.h"

namespace vq3 {

class CommandLibrary {
 public:
  virtual ~CommandLibrary() = default;

  // Loads the library and resolves all fifteen entry points, or none; `why`
  // says what was missing.
  virtual bool BindCommandLibrary(std::string* why) = 0;
  // Releases the library; unloading closes a port it still holds.
  virtual void FreeLibrary() = 0;

  virtual bool TPXInit(uint32_t window) = 0;
  virtual bool TPXOpen(const std::string& port) = 0;
  virtual void TPXClose() = 0;
  virtual void TPXFreeBuf(void* block) = 0;
  virtual bool TPXReceiveStart() = 0;
  virtual bool TPXWsysReset() = 0;
  virtual bool TPXWsysQuit() = 0;
  virtual bool TPXWsysReceiveQimAll(void** block, uint32_t* length) = 0;
  virtual bool TPXWsysSetBaud(uint32_t bits_per_second) = 0;
  virtual void TPXUseWM(uint32_t flag) = 0;
  virtual void TPXUserCancel(int32_t flag) = 0;
  virtual void TPXSetSpeed(int32_t bits_per_second) = 0;
  virtual bool TPXWsysPatchSendVQ3(const std::string& rom, const std::string& map, int32_t baud,
                                   bool normal_mode) = 0;
  virtual void TPXSetReproStatus(int32_t status) = 0;
  virtual int32_t TPXGetReproStatus() = 0;

  // Why the last TPXOpen failed, in a sentence with what to do (no line
  // end), and whether a device was there that did not open (see
  // platform::LastOpenFoundDevice): made from the facts the library gives
  // through TPXGetOpenRefusal, bound beside the fifteen.
  struct OpenRefusal {
    std::string why;
    bool device_there = false;
  };
  virtual OpenRefusal WhyNotOpened() = 0;

  // The library's account of its last transfer (TPXGetTransferAccount),
  // bound beside the fifteen but not among them: a library without it still
  // binds, and then the run tells only what its outcome proves.
  virtual std::optional<TPXTransferAccount> TransferAccount() { return std::nullopt; }
};

// The device-information block of one TPXWsysReceiveQimAll, owned: given
// back with TPXFreeBuf by Release() where the workflow lets it go, and by the
// owner's end on every other way out.
class DeviceBlock {
 public:
  explicit DeviceBlock(CommandLibrary& library) : library_(library) {}
  ~DeviceBlock() { Release(); }
  DeviceBlock(const DeviceBlock&) = delete;
  DeviceBlock& operator=(const DeviceBlock&) = delete;

  // The block of the organizer on the open connection; false when it did
  // not arrive (a block the library left all the same is still given back).
  bool Fetch() {
    Release();
    return library_.TPXWsysReceiveQimAll(&data_, &length_);
  }
  void Release() {
    if (data_ != nullptr) library_.TPXFreeBuf(data_);
    data_ = nullptr;
    length_ = 0;
  }
  const void* data() const { return data_; }
  uint32_t length() const { return length_; }

 private:
  CommandLibrary& library_;
  void* data_ = nullptr;
  uint32_t length_ = 0;
};

// The real libTPXCmd.so, looked for in `folders` in order (the program's
// directory first).
// What a port that did not open shows when the command library does not tell why.
inline constexpr char kOpenReasonUnknown[] =
    "The port did not open; this program's libraries do not tell why. Check that it names "
    "the organizer's serial port and that no other program uses it.";

class LoadedCommandLibrary : public CommandLibrary {
 public:
  explicit LoadedCommandLibrary(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  bool BindCommandLibrary(std::string* why) override { return module_.Load(folders_, why); }
  void FreeLibrary() override { module_.Unload(); }

  bool TPXInit(uint32_t window) override { return e().TPXInit(window) != 0; }
  bool TPXOpen(const std::string& port) override { return e().TPXOpen(port.c_str()) != 0; }
  void TPXClose() override { e().TPXClose(); }
  void TPXFreeBuf(void* block) override { e().TPXFreeBuf(block); }
  bool TPXReceiveStart() override { return e().TPXReceiveStart() != 0; }
  bool TPXWsysReset() override { return e().TPXWsysReset() != 0; }
  bool TPXWsysQuit() override { return e().TPXWsysQuit() != 0; }
  bool TPXWsysReceiveQimAll(void** block, uint32_t* length) override {
    return e().TPXWsysReceiveQimAll(block, length) != 0;
  }
  bool TPXWsysSetBaud(uint32_t bps) override { return e().TPXWsysSetBaud(bps) != 0; }
  void TPXUseWM(uint32_t flag) override { e().TPXUseWM(flag); }
  void TPXUserCancel(int32_t flag) override { e().TPXUserCancel(flag); }
  void TPXSetSpeed(int32_t bps) override { e().TPXSetSpeed(bps); }
  bool TPXWsysPatchSendVQ3(const std::string& rom, const std::string& map, int32_t baud,
                           bool normal_mode) override {
    return e().TPXWsysPatchSendVQ3(rom.c_str(), map.c_str(), baud, normal_mode ? 1 : 0) != 0;
  }
  void TPXSetReproStatus(int32_t status) override { e().TPXSetReproStatus(status); }
  int32_t TPXGetReproStatus() override { return e().TPXGetReproStatus(); }
  OpenRefusal WhyNotOpened() override {
    TPXOpenRefusal facts{};
    facts.size = sizeof facts;
    if (e().TPXGetOpenRefusal == nullptr || e().TPXGetOpenRefusal(&facts) == 0 ||
        facts.kind == TPX_OPENED) {
      // A library that does not tell: the port is named by the caller's sentence.
      return {kOpenReasonUnknown, false};
    }
    platform::OpenRefusal refusal;
    refusal.kind = facts.kind;
    refusal.name = Text(facts.name);
    refusal.path = Text(facts.path);
    refusal.detail = Text(facts.detail);
    refusal.node_known = facts.node_known != 0;
    refusal.node_mode = facts.node_mode;
    refusal.node_owner = Text(facts.node_owner);
    refusal.node_group = Text(facts.node_group);
    return {platform::DescribeOpenRefusal(refusal), platform::RefusalFoundDevice(refusal)};
  }
  std::optional<TPXTransferAccount> TransferAccount() override {
    if (e().TPXGetTransferAccount == nullptr) return std::nullopt;
    TPXTransferAccount account{};
    account.size = sizeof account;
    if (e().TPXGetTransferAccount(&account) == 0) return std::nullopt;
    // A smaller struct of an older library: what it did not fill stays 0.
    return account;
  }

 private:
  template <size_t N>
  static std::string Text(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
  }
  const tpx::CommandLibraryEntryPoints& e() const { return module_.entries(); }

  std::vector<std::string> folders_;
  tpx::CommandLibraryModule module_;
};

// Where the front ends look for libTPXCmd.so: the program's directory, then
// the private library folder of an installed tree (bin/../lib/vq3upd).
inline std::vector<std::string> CommandLibraryFolders() {
  const std::string program = platform::ProgramDirectory();
  return {program, program + "/../lib/vq3upd"};
}

}  // namespace vq3
