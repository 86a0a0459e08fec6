// The update application's main window without its widgets: start-up
// (FormCreate), the update workflow behind "&Update" (BtnUpdateClick) and the
// orderly end (FormDestroy). Front ends give it a user interface and the
// command library; it runs everything on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmdlib/cmdlib_exports.h"
#include "updater/core/outcomes.h"
#include "updater/core/store/remembered_ports.h"
#include "updater/core/store/update_log.h"
#include "updater/core/workflow/organizer_link.h"
#include "updater/core/workflow/port_probe.h"
#include "updater/core/workflow/port_search.h"
#include "updater/core/workflow/progress_dialog.h"

namespace vq3 {

class CommandLibrary;
class DeviceBlock;
class UserInterface;

constexpr char kDefaultTitle[] = "System Update Utility V1.XX";
constexpr char kDetect[] = "Detect";
// Above this many bytes the default ROM image takes about 8 minutes.
constexpr uint32_t kLongUpdateBytes = 600 * 1024;

struct StartupOptions {
  std::string settings_path;  // --settings FILE; empty = look for it
  // The program's folder; nothing = the running program's own; empty = a
  // program that cannot be found (its start-up fails at once).
  std::optional<std::string> program_directory;
  // The framework's title until the settings give one: the program's name.
  std::string program_name = "vq3upd";
  // False: no port list is made. A member of a station run updates the
  // port it was given, and its probes would take the ports of the others.
  bool scan_ports = true;
};

class TKW40Update {
 public:
  TKW40Update(UserInterface& ui, CommandLibrary& library);
  ~TKW40Update();  // FormDestroy
  TKW40Update(const TKW40Update&) = delete;
  TKW40Update& operator=(const TKW40Update&) = delete;

  // The whole start-up. A failed step is reported once through the user
  // interface and sets SettingsError; the window opens all the same.
  void FormCreate(const StartupOptions& options);
  Outcome BtnUpdateClick();
  // Start-up found no settings file, or the file chosen in the window is
  // gone: the window then lets the user choose one.
  bool SettingsFileMissing() const { return settingsMissing_; }
  // Reads the settings from `path` (start-up's steps 8 - 15), for a start-up
  // that got as far as its settings and found none. A failure is reported as
  // start-up reports it and leaves SettingsError set; false then.
  [[nodiscard]] bool UseChosenSettings(const std::string& path);
  // From the press of Update until the organizer is sent into its loader: a
  // cancel then ends the run with the organizer untouched.
  bool BeforeLoader() const { return searching_; }
  // Releases the library and the progress dialog; calls no entry point.
  void FormDestroy();

  // Set before FormCreate: runs whenever the progress dialog changes.
  std::function<void()> progressChanged;
  // Set before BtnUpdateClick: a line for the user beside the message boxes
  // (the turn to a remembered port, a state file set aside, a log that
  // cannot be written, an earlier log without outcome), told as it happens.
  // Unset (the window), they go into the detail of the box that ends the run.
  std::function<void(const std::string& text)> notice;

  std::unique_ptr<TPatProgress> ProgressDlg;
  std::string DefaultRomFile;
  std::string RomFile;
  std::string DefaultMapFile;
  std::string MapFile;
  int32_t BaudRate = 0;
  bool MType = false;
  bool ForceDefault = false;

  bool SettingsError = false;
  bool NormalMode = false;

  const std::string& title() const { return title_; }
  const std::string& settings_path() const { return settingsPath_; }
  const std::string& port_name() const { return portName_; }
  const std::string& log_path() const { return logPath_; }
  // The three identification lines of the last organizer identified.
  const std::string& model_name() const { return modelName_; }
  const std::string& system_line1() const { return systemLine1_; }
  const std::string& system_line2() const { return systemLine2_; }
  // Who answered on port_name() in this run, from what came back (never
  // from a text): nobody yet, the organizer in its system (its device
  // record arrived), or its loader (a ready query was answered). A front
  // end names the organizer only once this is not kNobody.
  enum class Answer { kNobody, kSystem, kLoader };
  Answer organizer_answer() const;

 private:
  void Startup(const StartupOptions& options);
  void ReadSettings();
  void ReadFileSettings();
  void ReadSpeedSettings();
  Outcome RunUpdate();
  // What a step of the workflow says: go on (empty), or stop with this outcome.
  using Step = std::optional<Outcome>;
  static constexpr std::nullopt_t kGoOn = std::nullopt;

  Outcome RecoverRemembered(PortRefusals refused);
  Step ConnectNamedPort(const std::string& port);
  Outcome UpdateConnected(bool more_to_try);
  RecordCheck Check() const;
  void LogRecord(const PortProbe& probe);
  Step ChooseFiles(DeviceBlock& block);
  Outcome Transfer(bool more_to_try);
  [[nodiscard]] bool RememberBeforeSending();
  Outcome RefuseUnremembered();
  void ForgetUntouched();
  BoxDetail InterruptedDetail();
  bool Cancelled() const;
  Outcome StopCancelled();
  Outcome StopAt(const std::string& port, const PortProbe& probe);
  void SelectListedPort();
  Outcome Show(Outcome outcome, BoxDetail detail = {});
  Outcome Show(Outcome outcome, const std::string& sentence) {
    return Show(outcome, Told(sentence));
  }
  void EndQuietly();
  void EndAndClose();
  [[nodiscard]] bool Open(const std::string& port);
  // Every box of the update goes through here: its texts carry outside
  // text (file names, the organizer's lines, a process's name), filtered
  // once for the window and the terminal alike.
  int Box(const std::string& text, const std::string& caption, uint32_t style,
          const BoxDetail& detail);
  void Log(const std::string& text);
  void Notice(const std::string& text);
  void Warn(const StoreWarnings& warnings);

  UserInterface& ui_;
  CommandLibrary& tpx_;
  OrganizerLink link_;  // the port of the run, while it is open
  bool libraryLoaded_ = false;
  std::string title_;
  std::string settingsPath_;
  std::string settingsTried_;
  std::string settingsChoiceProblem_;
  bool settingsMissing_ = false;
  bool searching_ = false;
  std::string portName_;
  std::string lastOpenError_;
  std::string lastTrace_;  // the command library's last trace text, shown, never read
  // The library's account of the last transfer; nothing from a library that keeps none.
  std::optional<TPXTransferAccount> account_;
  // The organizer was asked in normal link mode on this port before the
  // transfer went to its loader (a named port found silent), not only there.
  bool systemAsked_ = false;
  // This run's device record arrived; this run's transfer began (the
  // library's account is then this run's, not an earlier one's).
  bool recordArrived_ = false;
  bool transferBegun_ = false;
  // Inside TPXWsysPatchSendVQ3, and the account's count of counter texts
  // seen so far in it.
  bool transferring_ = false;
  uint32_t countersSeen_ = 0;
  std::string modelName_;
  std::string systemLine1_, systemLine2_;
  std::string logPath_;
  std::unique_ptr<UpdateLog> log_;
  bool logFailureTold_ = false;
  bool traceUnlogged_ = false;        // traces of the open of the empty name stay out of the log
  std::vector<std::string> notices_;  // not yet told, for the closing box
  // The port's entry before this run remembered it, and whether it did.
  std::optional<RememberedPort> previousEntry_;
  bool remembered_ = false;
  std::string rememberError_;
  // The port list as this form filled it: "Detect", the ports found at start-up
  // and the ports it added since.
  std::vector<std::string> listedPorts_;
};

}  // namespace vq3
