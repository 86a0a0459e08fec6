// What the update workflow needs of a front end: the modal message box, the
// main window's port list and enabled state, the modifier keys, the end of
// the program. The desktop window and the terminal each implement it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vq3 {

// Message-box styles and answers, as the desktop's flags number them.
constexpr uint32_t kMbOk = 0x00;
constexpr uint32_t kMbOkCancel = 0x01;
constexpr uint32_t kMbYesNo = 0x04;
constexpr uint32_t kMbIconStop = 0x10;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

enum class ModifierKey { kShift, kControl, kMenu };

// What a box tells beside its fixed text, as facts that each front end lays
// out in its own way: the window shows the sentence and keeps the rest behind
// its details button; the terminal prints the sentence, the facts in
// brackets, and names the log once, at the end.
struct BoxDetail {
  // One plain sentence for the user: what happened, in the organizer's terms
  // ("The organizer stopped answering while the new system was being
  // written."). May be empty.
  std::string sentence;
  // For the service desk: the library's step text, block numbers, files and
  // notices, as lines without a trailing line end.
  std::string facts;
  // The update's log when the box names it (how it was cut short, if it was).
  std::string log;

  bool empty() const { return sentence.empty() && facts.empty() && log.empty(); }
  // The whole as lines, the log's as "Log: PATH": the JSON message's
  // "detail" and the window's details.
  std::string Lines() const {
    std::string text = sentence;
    for (const std::string* part : {&facts, &log}) {
      if (part->empty()) continue;
      if (!text.empty()) text += '\n';
      if (part == &log) text += "Log: ";
      text += *part;
    }
    return text;
  }
};

// A sentence for the user, and the service desk's facts beside it.
inline BoxDetail Told(std::string sentence, std::string facts = {}) {
  BoxDetail detail;
  detail.sentence = std::move(sentence);
  detail.facts = std::move(facts);
  return detail;
}

// Where a transfer stands, from the command library's account: the front
// ends' clocks and their JSON "step" events read it, never a text.
enum class TransferPhase {
  kUnknown,    // no transfer, or a library that keeps no account
  kFiles,      // reading the ROM image and the loader map
  kLoader,     // sending the organizer into its loader, waiting until it is ready
  kPreparing,  // steps 0 - 2: speed, unlock, the routines
  kStaging,    // step 3: the first 64 KB into the organizer's memory
  kFlashing,   // step 4: the rest into its flash
  kFinishing,  // steps 5 - 7: checksum, start-up, data-bank format
  kEnded,
};
// Its name in the JSON "step" event: "files", "loader", "preparing", ...
const char* PhaseName(TransferPhase phase);
TransferPhase PhaseByName(const std::string& name);

struct TraceFacts {
  TransferPhase phase = TransferPhase::kUnknown;
  int step = -1;         // 0 - 7 once the steps run
  bool counter = false;  // a counter's text (the ready wait's count, a kilobyte's mark)
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // The application's modal message box; returns the button pressed. `detail`
  // is what this platform adds beside the fixed text; empty when there is
  // nothing to add.
  virtual int ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                          const BoxDetail& detail) = 0;
  // The report of a failed start-up: the framework's error box (stop icon, OK).
  virtual void ReportStartupFailure(const std::string& text, const std::string& caption,
                                    const BoxDetail& detail) = 0;

  // True while the key is held down at the moment of the call.
  virtual bool KeyHeld(ModifierKey key) = 0;

  // The port list: "Detect" and the ports found at start-up.
  virtual void AddPort(const std::string& name) = 0;
  virtual std::string PortText() = 0;
  // Selects the item equal to `name`; none equal: no selection.
  virtual void SelectPort(const std::string& name) = 0;

  virtual void SetCaption(const std::string& caption) = 0;
  virtual void EnableMainWindow(bool enable) = 0;
  virtual void CloseProgram() = 0;

  // Every text the libraries trace while the program runs (step texts),
  // with where the transfer stood as the command library's account tells.
  virtual void TraceText(const std::string& /*text*/, const TraceFacts& /*facts*/) {}
};

}  // namespace vq3
