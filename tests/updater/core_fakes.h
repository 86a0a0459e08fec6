// A recording fake of the command library's fifteen entry points and of the
// user interface, writing both into one log, so that a test reads the order
// of everything the workflow did.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"

namespace vq3test {

// The command library's account of a transfer that stopped in `phase`
// (and `step`) for `cause`; the rest as the test sets it.
inline TPXTransferAccount StoppedAccount(int32_t phase, int32_t step, int32_t cause) {
  TPXTransferAccount a{};
  a.size = sizeof a;
  a.phase = phase;
  a.step = step;
  a.cause = cause;
  a.files_loaded = 1;
  a.loader_entered = TPX_TAKEN_SURELY;
  return a;
}

// One organizer as the fake library plays it on a port.
struct FakeOrganizer {
  bool answers = true;  // TPXReceiveStart
  std::optional<std::string> block = "TR-150\r\nSYSTEM V1.00\r\n1999/04/01\r\n";
  bool transfer_ok = true;
  int32_t repro_status_after_failure = 1;
};

class FakeLibrary : public vq3::CommandLibrary {
 public:
  explicit FakeLibrary(std::vector<std::string>& log) : log_(log) {}
  ~FakeLibrary() override {
    for (void* block : outstanding_) std::free(block);
  }

  std::map<std::string, FakeOrganizer> ports;  // ports that open
  // Ports with a device that does not open, and why; any other port that is
  // not in `ports` has nothing behind its name.
  std::map<std::string, std::string> refused;
  // Runs inside TPXWsysPatchSendVQ3, as the organizer is being reprogrammed.
  std::function<void()> during_transfer;
  // Runs as each waiting call begins, with its name: a Ctrl-C at that moment.
  std::function<void(const std::string& call)> on_call;
  // Runs as each open begins, with the port's name: what the link traces.
  std::function<void(const std::string& port)> on_open;
  bool bind_ok = true;
  bool init_ok = true;
  // The library's account after a transfer; nothing: a library without one.
  std::optional<TPXTransferAccount> account;
  size_t outstanding() const { return outstanding_.size(); }

  bool BindCommandLibrary(std::string* why) override {
    log_.push_back("Bind");
    if (!bind_ok) *why = "libTPXCmd.so: an entry point is missing";
    return bind_ok;
  }
  void FreeLibrary() override { log_.push_back("FreeLibrary"); }
  bool TPXInit(uint32_t window) override {
    log_.push_back(window != 0 ? "TPXInit(dialog)" : "TPXInit(0)");
    return init_ok;
  }
  bool TPXOpen(const std::string& port) override {
    log_.push_back("TPXOpen(" + port + ")");
    if (on_open) on_open(port);
    if (ports.count(port) == 0) {
      const auto it = refused.find(port);
      refusal_ = it == refused.end() ? OpenRefusal{} : OpenRefusal{it->second, true};
      return false;
    }
    open_ = port;
    return true;
  }
  void TPXClose() override {
    log_.push_back("TPXClose");
    open_.clear();
  }
  void TPXFreeBuf(void* block) override {
    log_.push_back("TPXFreeBuf");
    outstanding_.erase(block);
    std::free(block);
  }
  // A cancel ends every wait of the real library at once, as a failure.
  bool TPXReceiveStart() override {
    Begin("TPXReceiveStart");
    return !cancel_ && !open_.empty() && ports[open_].answers;
  }
  bool TPXWsysReset() override { return Logged("TPXWsysReset"); }
  bool TPXWsysQuit() override { return Logged("TPXWsysQuit"); }
  bool TPXWsysReceiveQimAll(void** block, uint32_t* length) override {
    Begin("TPXWsysReceiveQimAll");
    *block = nullptr;
    if (cancel_ || open_.empty() || !ports[open_].block) return false;
    const std::string& text = *ports[open_].block;
    *block = std::malloc(text.size() + 1);
    std::memcpy(*block, text.data(), text.size());
    *length = static_cast<uint32_t>(text.size());
    outstanding_.insert(*block);
    return true;
  }
  bool TPXWsysSetBaud(uint32_t) override { return Logged("TPXWsysSetBaud"); }
  void TPXUseWM(uint32_t flag) override {
    log_.push_back("TPXUseWM(" + std::to_string(flag) + ")");
  }
  void TPXUserCancel(int32_t flag) override {
    log_.push_back("TPXUserCancel(" + std::to_string(flag) + ")");
    cancel_ = flag != 0;
  }
  void TPXSetSpeed(int32_t bps) override {
    log_.push_back("TPXSetSpeed(" + std::to_string(bps) + ")");
  }
  bool TPXWsysPatchSendVQ3(const std::string& rom, const std::string& map, int32_t baud,
                           bool normal_mode) override {
    Begin("TPXWsysPatchSendVQ3(" + rom + "," + map + "," + std::to_string(baud) + "," +
          (normal_mode ? "1" : "0") + ")");
    if (during_transfer) during_transfer();
    const FakeOrganizer& organizer = ports[open_];
    repro_status_ = organizer.transfer_ok ? 2 : organizer.repro_status_after_failure;
    account_ = account;
    return organizer.transfer_ok;
  }
  std::optional<TPXTransferAccount> TransferAccount() override { return account_; }
  void TPXSetReproStatus(int32_t status) override {
    log_.push_back("TPXSetReproStatus(" + std::to_string(status) + ")");
    repro_status_ = status;
  }
  OpenRefusal WhyNotOpened() override { return refusal_; }
  int32_t TPXGetReproStatus() override {
    log_.push_back("TPXGetReproStatus");
    return repro_status_;
  }

 private:
  bool Logged(const char* call) {
    log_.push_back(call);
    return true;
  }
  void Begin(const std::string& call) {
    log_.push_back(call);
    if (on_call) on_call(call.substr(0, call.find('(')));
  }

  std::vector<std::string>& log_;
  std::string open_;
  OpenRefusal refusal_;
  int32_t repro_status_ = 0;
  std::optional<TPXTransferAccount> account_;
  bool cancel_ = false;
  std::set<void*> outstanding_;
};

class FakeUi : public vq3::UserInterface {
 public:
  explicit FakeUi(std::vector<std::string>& log) : log_(log) {}

  std::string port_text = "Detect";
  std::set<vq3::ModifierKey> held;
  int answer = vq3::kIdOk;
  std::vector<std::string> port_list = {"Detect"};
  std::string selected;
  std::string caption;
  std::string last_detail;  // the last box's detail as lines
  vq3::BoxDetail last_box;
  // Runs as a box is shown, with its text: a Ctrl-C at the prompt.
  std::function<void(const std::string& text)> on_message;
  bool main_enabled = true;
  bool closed = false;

  int ShowMessage(const std::string& text, const std::string& caption_text, uint32_t style,
                  const vq3::BoxDetail& detail) override {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", style);
    log_.push_back("box[" + caption_text + "|" + hex + "] " + text);
    last_detail = detail.Lines();
    last_box = detail;
    if (on_message) on_message(text);
    return answer;
  }
  void ReportStartupFailure(const std::string& text, const std::string& caption_text,
                            const vq3::BoxDetail& detail) override {
    log_.push_back("failure[" + caption_text + "] " + text);
    last_detail = detail.Lines();
    last_box = detail;
  }
  bool KeyHeld(vq3::ModifierKey key) override { return held.count(key) != 0; }
  void AddPort(const std::string& name) override { port_list.push_back(name); }
  std::string PortText() override { return port_text; }
  void SelectPort(const std::string& name) override {
    selected.clear();
    for (const std::string& item : port_list) {
      if (item == name) selected = name;
    }
  }
  void SetCaption(const std::string& text) override { caption = text; }
  void EnableMainWindow(bool enable) override { main_enabled = enable; }
  void CloseProgram() override {
    closed = true;
    log_.push_back("CloseProgram");
  }

 private:
  std::vector<std::string>& log_;
};

}  // namespace vq3test
