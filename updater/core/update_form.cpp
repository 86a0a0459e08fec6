#include "updater/core/update_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "cmdlib/cmdlib_texts.h"
#include "platform/modules.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include "platform/user_state.h"
#include "updater/core/command_library.h"
#include "updater/core/kit_path.h"
#include "updater/core/profile.h"
#include "updater/core/qim_record.h"
#include "updater/core/rom_image_size.h"
#include "updater/core/rom_lookup.h"
#include "updater/core/settings_file.h"
#include "updater/core/user_interface.h"

namespace vq3 {
namespace {

constexpr char kConfirmCaption[] = "Current Information";
constexpr uint32_t kConfirmStyle = kMbOkCancel | kMbIconInformation;

constexpr char kDirectoryFailed[] = "SetCurrentDirectory() failed.";
constexpr char kDllFailed[] = "Failed to initialize DLLs";
constexpr char kInvalidFile[] = "Invalid file setting!";
constexpr char kInvalidBaud[] = "Invalid baud rate setting!";

constexpr int kScannedPorts = 9;  // COM1 .. COM9

// A failed start-up step: the fixed text, and what this platform adds: a
// plain sentence, then the facts behind it.
struct StartupFailure : std::runtime_error {
  StartupFailure(const char* text, const std::string& plain, const std::string& why)
      : std::runtime_error(text), detail(plain + "\n" + why) {}
  std::string detail;
};

constexpr char kLibraryNotLoaded[] =
    "The program's command library cannot be used; install the program again.";

// Whether the transfer had begun to write the flash when it stopped. The
// library's failure text names its step; the steps before ProgramRemoteFlash
// only stage the image in the organizer's RAM. Without such a text the worst
// is assumed.
bool FlashReached(const std::string& trace) {
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  return !failure || failure->step >= tpx_text::kStepProgramFlash;
}

// The data-bank format is the last step: it is sent once the checksum over
// the whole flash passed and the start-up jump was removed, and the
// organizer formats without answering. Failing there, the organizer holds
// its new system, verified, and starts it after its RESET.
bool OnlyFormatUnconfirmed(const std::string& trace) {
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  return failure && failure->step == tpx_text::kStepFormatDatabank;
}

// What ended a transfer, in a user's words, from the library's last trace.
// `written`: the organizer had entered its loader, so its flash was changing.
std::string StoppedSentence(const std::string& trace, bool cancelled, bool written) {
  const std::string when = written ? " while the new system was being written."
                                   : " before any of the new system was written.";
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  const tpx_text::Cause cause = failure ? failure->cause : tpx_text::Cause::kOther;
  if (cancelled || cause == tpx_text::Cause::kCancelled) return "The update was cancelled" + when;
  if (cause == tpx_text::Cause::kNoAnswer) return "The organizer stopped answering" + when;
  if (cause == tpx_text::Cause::kStatus) return "The organizer refused a request" + when;
  return "The update stopped" + when;
}

// The plain sentence of an outcome whose detail brings none of its own.
const char* PlainSentence(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNoConnection:
      return "No organizer answered.";
    case Outcome::kWrongDevice:
      return "The organizer that answered is of a model this utility does not update.";
    case Outcome::kInterrupted:
      return "The organizer stopped answering while it was telling its model and system.";
    default:
      return "";
  }
}

// The framework's report adds a full stop when the text's last character
// sorts after it: "Failed to initialize DLLs." but "Invalid file setting!".
std::string WithFullStop(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string ComName(int n) {
  return "COM" + std::to_string(n);
}

// Why the command library refused the ROM image and map before sending
// anything: the system's word on a file it cannot read, else the library's
// own trace ("ROM file shorter than 64KB.", "Insufficient information in
// .MAP file.", ...). Empty when neither tells.
std::string UnusableFiles(const std::string& rom, const std::string& map,
                          const std::string& trace) {
  std::string reason;
  for (const std::string* file : {&rom, &map}) {
    const std::string problem = FileProblem(*file);
    if (!problem.empty()) {
      reason = *file + ": " + problem;
      break;
    }
  }
  if (reason.empty()) reason = trace;
  if (reason.empty()) return {};
  std::string text = "The ROM file \"";
  text.append(rom).append("\" and map file \"").append(map).append("\" cannot be sent: ");
  return text.append(reason).append("\nCheck .INI file!");
}

// The program's folder, or nothing when the running program cannot be found.
std::optional<std::string> RunningProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return std::nullopt;
  return platform::ProgramDirectory();
}

}  // namespace

TKW40Update::TKW40Update(UserInterface& ui, CommandLibrary& library) : ui_(ui), tpx_(library) {}

TKW40Update::~TKW40Update() {
  FormDestroy();
}

void TKW40Update::FormCreate(const StartupOptions& options) {
  title_ = options.program_name;
  platform::SetTraceHook([this](const char* text) {
    lastTrace_ = text;
    while (!lastTrace_.empty() && lastTrace_.back() == '\n') lastTrace_.pop_back();
    if (tpx_text::Is(lastTrace_, tpx_text::kInitPassed)) filesLoaded_ = true;
    Log(text);
    ui_.TraceText(text);
  });
  try {
    Startup(options);
  } catch (const StartupFailure& failure) {
    SettingsError = true;
    ui_.ReportStartupFailure(WithFullStop(failure.what()), title_, failure.detail);
  }
}

void TKW40Update::Startup(const StartupOptions& options) {
  // 1. Where the program is; the settings file and the library are found from it.
  const std::optional<std::string> directory =
      options.program_directory ? options.program_directory : RunningProgramDirectory();
  if (!directory || directory->empty()) {
    throw StartupFailure(kDirectoryFailed, "The program cannot find the folder it runs from.",
                         "the running program cannot be found");
  }
  const SettingsLocation location = LocateSettings(options.settings_path, *directory);
  settingsPath_ = location.path;
  settingsTried_ = location.tried;

  // 2. - 5. The progress dialog, the command library and its owner window.
  ProgressDlg = std::make_unique<TPatProgress>();
  ProgressDlg->changed = [this] {
    if (progressChanged) progressChanged();
  };
  std::string why;
  if (!tpx_.BindCommandLibrary(&why)) throw StartupFailure(kDllFailed, kLibraryNotLoaded, why);
  libraryLoaded_ = true;
  if (!tpx_.TPXInit(ProgressDlg->Handle())) {
    throw StartupFailure(kDllFailed, kLibraryNotLoaded,
                         "libTPXCmd.so could not bind libZEPComm.so");
  }
  tpx_.TPXUseWM(1);

  // 6. - 7. The ports that open, after "Detect".
  listedPorts_ = {kDetect};
  for (int n = 1; options.scan_ports && n <= kScannedPorts; ++n) {
    if (tpx_.TPXOpen(ComName(n))) {
      tpx_.TPXClose();
      ui_.AddPort(ComName(n));
      listedPorts_.push_back(ComName(n));
    }
  }
  ui_.SelectPort(kDetect);

  // 8. The caption.
  std::string load_error;
  std::optional<ProfileFile> profile;
  if (!settingsPath_.empty()) profile = ProfileFile::Load(settingsPath_, &load_error);
  const ProfileFile settings = profile ? *profile : ProfileFile::Parse("");
  const std::string caption = settings.GetString("Settings", "Caption", "");
  title_ = caption.empty() ? kDefaultTitle : caption;
  ui_.SetCaption(title_);

  // 9. - 11. The default files, and the duration their size means.
  const KitFile default_rom = FindKitFile(settingsPath_, KitNameOf(settings, "Default", "ROM"));
  const KitFile default_map = FindKitFile(settingsPath_, KitNameOf(settings, "Default", "MAP"));
  DefaultRomFile = default_rom.path;
  DefaultMapFile = default_map.path;
  const std::string where = settingsPath_.empty()
                                ? "no settings file was found (looked for " + settingsTried_ + ")"
                                : "settings file " + settingsPath_;
  if (!profile && !settingsPath_.empty()) {
    throw StartupFailure(kInvalidFile, "The settings file cannot be read.",
                         "cannot read the settings file " + load_error);
  }
  for (const std::string* file : {&DefaultRomFile, &DefaultMapFile}) {
    if (!FileExists(*file)) {
      const char* key = file == &DefaultRomFile ? "ROM" : "MAP";
      const std::string& problem = (file == &DefaultRomFile ? default_rom : default_map).problem;
      const std::string plain =
          settingsPath_.empty()
              ? "No settings file was found."
              : std::string("The settings name a default ") + key + " file that does not exist.";
      throw StartupFailure(kInvalidFile, plain,
                           where + ": [Default] " + key + " = \"" + *file +
                               "\" is not an existing file" +
                               (problem.empty() ? std::string() : std::string(": ") + problem));
    }
  }
  const int fd = open(DefaultRomFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  const bool opened = fd >= 0 && fstat(fd, &st) == 0;
  const int open_errno = errno;
  if (fd >= 0) close(fd);
  if (!opened) {
    throw StartupFailure(kInvalidFile, "The default ROM file cannot be opened.",
                         DefaultRomFile + " cannot be opened: " + std::strerror(open_errno));
  }
  if (static_cast<uint32_t>(st.st_size) > kLongUpdateBytes)
    ProgressDlg->SetDurationText(kDurationLong);

  // 12. - 14. Transfer speed and model family.
  const std::string baud = settings.GetString("Settings", "BaudRate", "38400");
  BaudRate = ProfileNumber(baud);
  if (BaudRate != 38400 && BaudRate != 19200) {
    throw StartupFailure(kInvalidBaud,
                         "The settings ask for a transfer speed this utility does not use.",
                         where + ": [Settings] BaudRate = \"" + baud + "\"; use 38400 or 19200");
  }
  MType = settings.GetInt("Settings", "MType", 0) != 0;
  ForceDefault = settings.GetInt("Settings", "ForceDefault", 0) != 0;
  // 15.
  NormalMode = true;
}

void TKW40Update::FormDestroy() {
  if (libraryLoaded_) tpx_.FreeLibrary();
  libraryLoaded_ = false;
  ProgressDlg.reset();
  platform::SetTraceHook(nullptr);
}

Outcome TKW40Update::BtnUpdateClick() {
  if (SettingsError) {
    const OutcomeRow& refusal = Describe(Outcome::kSettingsRefused);
    ui_.ShowMessage(refusal.text, refusal.caption, refusal.style,
                    "The settings must be corrected and the program started again.\n" +
                        (settingsPath_.empty() ? "no settings file was found"
                                               : "settings file " + settingsPath_));
    return Outcome::kSettingsRefused;
  }
  notices_.clear();
  logFailureTold_ = false;
  // Before this run's own log exists: the logs of runs that died are told once.
  const std::vector<std::string> unfinished = MarkUnfinishedLogs();
  // The log of an interrupted update stays as long as its port is
  // remembered: it tells how far that update came.
  std::vector<std::string> spared;
  StoreWarnings store_warnings;  // told once this run's log can hold them
  for (const RememberedPort& entry : ReadRememberedPorts(&store_warnings)) {
    if (!entry.log.empty()) spared.push_back(entry.log);
  }
  log_ = std::make_unique<UpdateLog>();
  std::string log_error;
  if (!log_->Open(&log_error, spared)) Notice("No update log is kept: " + log_error + ".");
  logPath_ = log_->path();
  for (const std::string& path : unfinished) {
    Notice("The update log " + path +
           " has no outcome: the program that wrote it ended before its update did.");
  }
  Warn(store_warnings);
  Log("settings: " + settingsPath_);
  const Outcome outcome = RunUpdate();
  if (log_) {
    log_->Finish(OutcomeName(outcome));
    Log("");  // tells a failure of the last lines, once
  }
  log_.reset();
  return outcome;
}

Outcome TKW40Update::RunUpdate() {
  tpx_.TPXSetReproStatus(0);
  NormalMode = true;
  ui_.EnableMainWindow(false);
  ProgressDlg->SetPosition(0);
  ProgressDlg->SetStatusText("");
  ProgressDlg->DisableCancel();
  ProgressDlg->Show(true);
  ProgressDlg->SetCancelled(false);
  tpx_.TPXUserCancel(0);
  tpx_.TPXSetSpeed(9600);
  portName_.clear();
  modelName_.clear();
  systemLine1_.clear();
  systemLine2_.clear();

  // A list showing no selection gives the empty text, which can name no
  // port: it is taken as "Detect", never tried as a port name.
  const std::string chosen = ui_.PortText();
  const Step connected = chosen == kDetect || chosen.empty() ? Detect() : ConnectNamedPort(chosen);
  if (connected) return *connected;
  return UpdateConnected(false);
}

// Steps 5 - 13 on the open port.
Outcome TKW40Update::UpdateConnected(bool more_to_try) {
  Log("port: " + portName_ + (NormalMode ? "" : " (organizer in its loader)"));
  SelectListedPort();

  DeviceBlock block(tpx_);
  if (NormalMode && !block.Fetch()) {
    if (Cancelled()) {
      tpx_.TPXWsysQuit();
      tpx_.TPXClose();
      return StopCancelled();
    }
    Show(Outcome::kInterrupted, "The device record did not arrive from the organizer on " +
                                    portName_ + ". The organizer's flash was not changed.");
    tpx_.TPXClose();
    EndQuietly();
    return Outcome::kInterrupted;
  }
  // The model check once more: an organizer that restarted since the first
  // fetch sends its opening message where the record was due, which names no
  // model and would match no entry, reading as "the newest system".
  if (NormalMode && !ForceDefault && !ModelServed(MType, block.data(), block.length())) {
    Log("the device record fetched again does not begin with a served model");
    block.Release();
    Show(Outcome::kInterrupted, "The organizer on " + portName_ +
                                    " did not send its device record again (it may have "
                                    "restarted). The organizer's flash was not changed.");
    tpx_.TPXClose();
    EndQuietly();
    return Outcome::kInterrupted;
  }
  if (const Step chosen = ChooseFiles(block)) return *chosen;
  // A cancel while the files were chosen (the window's Cancel): the transfer
  // would begin by clearing it.
  if (Cancelled()) {
    if (NormalMode) tpx_.TPXWsysQuit();
    tpx_.TPXClose();
    return StopCancelled();
  }
  return Transfer(more_to_try);
}

// The search of "Detect": the first served organizer on COM1 .. COM9 goes
// on, its port open; an organizer that answered and was not taken stops the
// search there; when none answered, a remembered port is tried.
TKW40Update::Step TKW40Update::Detect() {
  for (int n = 1; n <= kScannedPorts; ++n) {
    const std::string port = ComName(n);
    const PortProbe probe = Probe(port);
    switch (probe.answer) {
      case PortAnswer::kNotOpened:
        continue;
      case PortAnswer::kSilent:
        tpx_.TPXClose();
        continue;
      case PortAnswer::kServed:
        portName_ = port;
        return kGoOn;
      case PortAnswer::kCancelled:
      case PortAnswer::kNotServed:
      case PortAnswer::kNoRecord:
        return StopAt(port, probe);
    }
  }
  return RecoverRemembered();
}

// "Detect" found no organizer in its system: one may wait in its loader
// where an update broke off. Every remembered port is tried, the newest
// first; one that does not open, or whose loader does not answer, is passed
// for the next. The organizer gets the default files.
Outcome TKW40Update::RecoverRemembered() {
  StoreWarnings warnings;
  const std::vector<RememberedPort> remembered = ReadRememberedPorts(&warnings);
  Warn(warnings);
  if (remembered.empty()) {
    Log("no organizer answered; no port is remembered");
    Open(portName_);  // the empty name, which does not open, as the original does
    Show(Outcome::kNoConnection,
         "No organizer answered on COM1 to COM9, and no interrupted update is remembered.");
    EndQuietly();
    return Outcome::kNoConnection;
  }
  std::string before = "No organizer answered on COM1 to COM9";
  std::string unopened;
  for (size_t i = 0; i < remembered.size(); ++i) {
    const RememberedPort& entry = remembered[i];
    Notice(before + "; trying " + entry.port + ", where an update was interrupted on " +
           WhenText(entry.when) + ".");
    Log("remembered port " + entry.port +
        ", log of its update: " + (entry.log.empty() ? "not known" : entry.log));
    portName_ = entry.port;
    NormalMode = false;
    if (!Open(portName_)) {
      unopened.append(unopened.empty() ? "" : "\n").append(lastOpenError_);
      before = entry.port + " did not open";
      continue;
    }
    const bool more = i + 1 < remembered.size();
    const Outcome outcome = UpdateConnected(more);
    // In its loader the organizer answers the transfer or nothing at all.
    if (!more || outcome != Outcome::kNoConnection) return outcome;
    before = "No organizer answered in its loader on " + entry.port;
  }
  Show(Outcome::kNoConnection,
       "No organizer answered on COM1 to COM9, nor on a remembered port.\n" + unopened);
  EndQuietly();
  return Outcome::kNoConnection;
}

TKW40Update::Step TKW40Update::ConnectNamedPort(const std::string& port) {
  portName_ = port;
  const PortProbe probe = Probe(port);
  switch (probe.answer) {
    case PortAnswer::kNotOpened:
      lastOpenError_ = probe.why;
      Show(Outcome::kNoConnection, lastOpenError_);
      EndQuietly();
      return Outcome::kNoConnection;
    case PortAnswer::kSilent:
      // Silence in normal link mode: an organizer waiting in its loader.
      NormalMode = false;
      return kGoOn;
    case PortAnswer::kServed:
      return kGoOn;
    case PortAnswer::kCancelled:
    case PortAnswer::kNotServed:
    case PortAnswer::kNoRecord:
      return StopAt(port, probe);
  }
  return Outcome::kNoConnection;
}

// The link's opening and the model check on `port`, as an identification
// makes them; the record's beginning goes into the log.
PortProbe TKW40Update::Probe(const std::string& port) {
  const PortProbe probe =
      ProbePort(tpx_, port, ForceDefault ? RecordCheck::kSkip : RecordCheck::kFetchAndCheckModel,
                MType, [this] { return Cancelled(); });
  if (probe.record_seen) {
    Log("organizer: \"" + probe.record_start + "\"" +
        (probe.answer == PortAnswer::kServed ? "" : ", not served"));
  }
  return probe;
}

// An organizer answered the link's opening on `port` and was not taken. A
// record that never arrived tells nothing of the model: the line failed
// there, which is no fault of the model, and the search stops at the
// organizer that answered rather than call it absent.
Outcome TKW40Update::StopAt(const std::string& port, const PortProbe& probe) {
  if (probe.answer == PortAnswer::kCancelled) return StopCancelled();  // closed already
  tpx_.TPXWsysQuit();
  tpx_.TPXClose();
  if (probe.answer == PortAnswer::kNoRecord) {
    Log("device record did not arrive on " + port);
    Show(Outcome::kNoConnection, "An organizer answered on " + port +
                                     ", but its device record did not arrive. The organizer's "
                                     "flash was not changed.");
    EndQuietly();
    return Outcome::kNoConnection;
  }
  Show(Outcome::kWrongDevice, "The organizer on " + port + " answered as " +
                                  (probe.model.empty() ? std::string("a model without a name")
                                                       : "\"" + probe.model + "\"") +
                                  "; this utility serves " + ServedModels(MType) + ".");
  EndQuietly();
  return Outcome::kWrongDevice;
}

bool TKW40Update::Cancelled() const {
  return ProgressDlg && ProgressDlg->GetCancelled();
}

// A cancel before the organizer was sent into its loader; the connection is
// closed already.
Outcome TKW40Update::StopCancelled() {
  Log("cancelled before the organizer was sent into its loader");
  EndQuietly();
  return Show(Outcome::kCancelled);
}

// The port the update runs on is selected in the list; one the list lacks (a
// remembered device path, a port named on the command line) is added, so the
// next press of Update finds it there instead of an empty selection.
void TKW40Update::SelectListedPort() {
  if (std::find(listedPorts_.begin(), listedPorts_.end(), portName_) == listedPorts_.end()) {
    ui_.AddPort(portName_);
    listedPorts_.push_back(portName_);
  }
  ui_.SelectPort(portName_);
}

// Steps 7 - 9: the files to send, the newest-system end, the confirmation.
TKW40Update::Step TKW40Update::ChooseFiles(DeviceBlock& block) {
  LookupResult lookup = LookupResult::kFound;
  if (NormalMode && !ForceDefault) {
    RomFile.clear();
    MapFile.clear();
    std::string model, system1, system2;
    {
      ParseQimAll record(block.data(), block.length());
      model = record.GetModelName();
      system1 = record.GetSystemLine1();
      system2 = record.GetSystemLine2();
    }
    block.Release();
    modelName_ = model;
    systemLine1_ = system1;
    systemLine2_ = system2;
    Log("model: " + model);
    Log("system line 1: " + system1);
    Log("system line 2: " + system2);
    const RomLookup found = FindRomFiles(settingsPath_, model, system1, system2);
    lookup = found.result;
    if (lookup == LookupResult::kFound) {
      RomFile = found.files.rom;
      MapFile = found.files.map;
    } else if (lookup == LookupResult::kMissingFile) {
      ui_.ShowMessage(found.problem, kLookupProblemCaption, kMbOk | kMbIconStop, found.detail);
    }
  } else {
    block.Release();
    RomFile = DefaultRomFile;
    MapFile = DefaultMapFile;
  }
  if (lookup == LookupResult::kMissingFile) {
    // Not "the newest system": the settings are broken and nothing was
    // decided about the organizer. It leaves its link untouched, as after a
    // declined confirmation, and the window stays open for a retry.
    tpx_.TPXWsysQuit();
    tpx_.TPXClose();
    EndQuietly();
    return Outcome::kRomFileMissing;
  }
  if (RomFile.empty()) {
    tpx_.TPXWsysReset();
    // An organizer that answers from its newest system waits in no loader: a
    // port remembered for it (a run killed after its last step) is let go.
    StoreWarnings warnings;
    if (FindRememberedPort(portName_, &warnings)) {
      const platform::Status forgotten = ForgetPort(portName_, &warnings);
      if (forgotten) Log("port forgotten: its organizer runs the newest system");
      if (!forgotten)
        Notice("The port " + portName_ + " stays remembered (" + forgotten.error() + ").");
    }
    Warn(warnings);
    Show(Outcome::kNewest);
    tpx_.TPXClose();
    EndAndClose();
    return Outcome::kNewest;
  }
  if (ui_.KeyHeld(ModifierKey::kShift) && ui_.KeyHeld(ModifierKey::kControl) &&
      ui_.KeyHeld(ModifierKey::kMenu)) {
    const std::string text =
        "ROM File : " + RomFile + "\nMAP File : " + MapFile + "\nwill be sent.";
    // The image's size goes beside the original text: a cut download looks
    // like any other ROM file, and the user may know the flash's size.
    if (ui_.ShowMessage(text, kConfirmCaption, kConfirmStyle, DescribeRomImage(RomFile)) != kIdOk) {
      if (Cancelled()) {  // Ctrl-C at the terminal's prompt
        tpx_.TPXWsysQuit();
        tpx_.TPXClose();
        return StopCancelled();
      }
      Log("confirmation declined");
      tpx_.TPXWsysQuit();
      tpx_.TPXClose();
      EndAndClose();
      return Outcome::kDeclined;
    }
  }
  return kGoOn;
}

// Steps 10 - 13. `more_to_try`: a loader that did not answer ends the
// attempt in silence, for the next remembered port.
Outcome TKW40Update::Transfer(bool more_to_try) {
  ProgressDlg->SetStatusText("Sending...");
  Log("ROM file: " + RomFile);
  Log(DescribeRomImage(RomFile));
  Log("map file: " + MapFile);
  lastTrace_.clear();
  filesLoaded_ = false;
  if (!RememberBeforeSending() && NormalMode) return RefuseUnremembered();
  const bool sent = tpx_.TPXWsysPatchSendVQ3(RomFile, MapFile, BaudRate, NormalMode);
  tpx_.TPXClose();
  if (sent) {
    ProgressDlg->Show(false);
    ui_.EnableMainWindow(true);
    StoreWarnings warnings;
    // This port only: others may wait in their loaders.
    const platform::Status forgotten = ForgetPort(portName_, &warnings);
    Warn(warnings);
    if (!forgotten) {
      Notice("The port " + portName_ + " stays remembered (" + forgotten.error() +
             "); the next \"Detect\" tries it first and finds the organizer updated.");
    }
    Show(Outcome::kUpdated);
    ui_.CloseProgram();
    return Outcome::kUpdated;
  }
  if (tpx_.TPXGetReproStatus() == 0) {
    ForgetUntouched();
    if (Cancelled()) return StopCancelled();
    if (more_to_try) return Outcome::kNoConnection;
    ProgressDlg->Show(false);
    ui_.EnableMainWindow(true);
    const std::string why =
        filesLoaded_ ? std::string() : UnusableFiles(RomFile, MapFile, lastTrace_);
    if (!why.empty()) {
      return Show(
          Outcome::kNoConnection,
          "The ROM or map file cannot be sent. The organizer's flash was not changed.\n" + why);
    }
    // The loader's ready wait traces its count before the first query: that
    // count alone means no loader answered either.
    if (tpx_text::ReadyWaitCount(lastTrace_) == 0u && !ProgressDlg->GetCancelled()) {
      return Show(Outcome::kNoConnection,
                  "No organizer answered on " + portName_ +
                      ", neither in its system nor in its loader. Put the organizer in its "
                      "docking module in PC-link mode and update again; after an interrupted "
                      "update, press RESET on the organizer first. The organizer's flash was "
                      "not changed.\nStopped: " +
                      lastTrace_);
    }
    return Show(Outcome::kNoConnection,
                StoppedSentence(lastTrace_, ProgressDlg->GetCancelled(), false) +
                    (lastTrace_.empty() ? "" : "\nStopped: " + lastTrace_));
  }
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
  return Show(Outcome::kInterrupted, InterruptedDetail());
}

// The port is remembered before the organizer is sent into its loader, not
// after a failure: a program killed or a computer losing power while the
// flash is being written then leaves the port for the next "Detect".
bool TKW40Update::RememberBeforeSending() {
  StoreWarnings warnings;
  previousEntry_ = FindRememberedPort(portName_, &warnings);
  const platform::Status remembered =
      RememberPort({portName_, static_cast<int64_t>(std::time(nullptr)), logPath_}, &warnings);
  Warn(warnings);
  remembered_ = remembered.has_value();
  rememberError_ = remembered_ ? std::string() : remembered.error();
  if (remembered_) {
    Log("port remembered until the update succeeds: " + portName_);
  } else if (!NormalMode) {
    // Already in its loader: not sending would not bring it out.
    Notice("The port " + portName_ + " cannot be remembered (" + rememberError_ +
           "); should this update break off, choose " + portName_ + " by name for the next one.");
  }
  return remembered_;
}

// Nothing would find the organizer again if the run ended with it in its
// loader, so it is not sent there: it is let go as after a declined
// confirmation, still running its system.
Outcome TKW40Update::RefuseUnremembered() {
  Log("not sent into the loader: the port cannot be remembered (" + rememberError_ + ")");
  tpx_.TPXWsysQuit();
  tpx_.TPXClose();
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
  std::string folder = platform::StateDirectory();
  if (folder.empty()) folder = "$XDG_STATE_HOME/vq3upd";
  std::string detail = "The port " + portName_ + " cannot be remembered (" + rememberError_ +
                       "), and an update that broke off could not be found again. Free space "
                       "in ";
  detail.append(folder).append(
      " or make it writable, or set XDG_STATE_HOME to a folder you can write, and update "
      "again. The organizer's flash was not changed.");
  return Show(Outcome::kNotRemembered, detail);
}

// The transfer never reached the organizer's flash. From its system it
// never left for its loader, so nothing waits there; one that was in its
// loader already may still wait, so what was remembered before stays.
void TKW40Update::ForgetUntouched() {
  StoreWarnings warnings;
  const platform::Status put_back = NormalMode || !previousEntry_
                                        ? ForgetPort(portName_, &warnings)
                                        : RememberPort(*previousEntry_, &warnings);
  Warn(warnings);
  if (!put_back) {
    Notice("The list of remembered ports could not be put back as it was for " + portName_ + " (" +
           put_back.error() + "); \"Detect\" may try that port needlessly.");
  }
}

std::string TKW40Update::InterruptedDetail() {
  // The library's last word says where the transfer stopped (a refused
  // block, a bank the organizer does not have, no answer).
  const bool verified = OnlyFormatUnconfirmed(lastTrace_);
  std::string detail =
      verified
          ? "The new system is written and verified; the organizer did not confirm the last "
            "step, formatting its data bank. Press RESET on the organizer: it then starts its "
            "new system.\n"
          : StoppedSentence(lastTrace_, ProgressDlg->GetCancelled(), FlashReached(lastTrace_)) +
                "\n";
  if (!lastTrace_.empty()) detail.append("Stopped: ").append(lastTrace_).append("\n");
  if (!remembered_) {  // once more: the disk may have room again
    StoreWarnings warnings;
    const platform::Status remembered =
        RememberPort({portName_, static_cast<int64_t>(std::time(nullptr)), logPath_}, &warnings);
    Warn(warnings);
    remembered_ = remembered.has_value();
    if (!remembered_) rememberError_ = remembered.error();
  }
  if (remembered_ && verified) {
    detail.append("The port ")
        .append(portName_)
        .append(" stays remembered until an update there succeeds.");
  } else if (remembered_) {
    detail.append("The port ")
        .append(portName_)
        .append(" is remembered: after the RESET, \"Detect\" finds the organizer in its loader.");
  } else {
    detail.append("The port could not be remembered (").append(rememberError_).append("); choose ");
    detail.append(portName_).append(" by name for the next update.");
  }
  return detail;
}

Outcome TKW40Update::Show(Outcome outcome, const std::string& detail) {
  const OutcomeRow& message = Describe(outcome);
  if (message.text == nullptr) return outcome;
  std::string full = detail.empty() ? PlainSentence(outcome) : detail;
  for (const std::string& text : notices_) {
    if (!full.empty() && full.back() != '\n') full += '\n';
    full.append(text);
  }
  notices_.clear();
  if (!logPath_.empty() && outcome != Outcome::kUpdated && outcome != Outcome::kNewest) {
    if (!full.empty() && full.back() != '\n') full += '\n';
    full.append(kLogLinePrefix).append(logPath_);
    if (log_ && !log_->failure().empty())
      full.append(" (cut short: ").append(log_->failure()).append(")");
  }
  ui_.ShowMessage(message.text, message.caption, message.style, full);
  return outcome;
}

void TKW40Update::EndQuietly() {
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
}

void TKW40Update::EndAndClose() {
  EndQuietly();
  ui_.CloseProgram();
}

bool TKW40Update::Open(const std::string& port) {
  const bool opened = tpx_.TPXOpen(port);
  lastOpenError_ = opened ? std::string() : platform::LastOpenError();
  return opened;
}

void TKW40Update::Log(const std::string& text) {
  if (!log_) return;
  if (!text.empty()) log_->Write(text);
  if (!log_->failure().empty() && !logFailureTold_) {
    logFailureTold_ = true;
    Notice("The update log " + log_->path() + " is cut short: " + log_->failure() + ".");
  }
}

void TKW40Update::Notice(const std::string& text) {
  Log("notice: " + text);
  if (notice) {
    notice(text);
  } else {
    notices_.push_back(text);
  }
}

void TKW40Update::Warn(const StoreWarnings& warnings) {
  for (const std::string& text : warnings) Notice(text);
}

}  // namespace vq3
