// What the update workflow needs of a front end: the modal message box, the
// main window's port list and enabled state, the modifier keys, the end of
// the program. The desktop window and the terminal each implement it.
#pragma once

#include <cstdint>
#include <string>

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

// A detail's first line is one plain sentence for the user: what happened,
// in the organizer's terms ("The organizer stopped answering while the new
// system was being written."). The lines after it are for the service desk:
// the library's step text, block numbers, the loader, files and the log. The
// window shows them behind its details button; the terminal prints both.
struct DetailParts {
  std::string summary;    // the first line; may be empty
  std::string technical;  // the rest, without trailing newlines
};
inline DetailParts SplitDetail(const std::string& detail) {
  DetailParts parts;
  const size_t end = detail.find('\n');
  parts.summary = detail.substr(0, end);
  if (end != std::string::npos) parts.technical = detail.substr(end + 1);
  while (!parts.technical.empty() && parts.technical.back() == '\n') parts.technical.pop_back();
  return parts;
}

// A box's detail ends in a line that names the update's log, when there is
// one. The window shows it among the details; the terminal names the log on
// a line of its own at the end instead.
constexpr char kLogLinePrefix[] = "Log: ";
inline std::string WithoutLogLine(const std::string& detail) {
  if (detail.rfind(kLogLinePrefix, 0) == 0 && detail.find('\n') == std::string::npos) return {};
  const size_t at = detail.rfind(std::string("\n") + kLogLinePrefix);
  return at == std::string::npos ? detail : detail.substr(0, at);
}

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // The application's modal message box; returns the button pressed. `detail`
  // is what this platform adds beside the fixed text, in two parts (see
  // SplitDetail); empty when there is nothing to add.
  virtual int ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                          const std::string& detail) = 0;
  // The report of a failed start-up: the framework's error box (stop icon, OK).
  virtual void ReportStartupFailure(const std::string& text, const std::string& caption,
                                    const std::string& detail) = 0;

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

  // Every text the libraries trace while the program runs (step texts).
  virtual void TraceText(const std::string& /*text*/) {}
};

}  // namespace vq3
