/*
 * Builds the update form's start-up state and lets a user-chosen settings file replace a missing
 * one. FormCreate installs a trace hook that logs library text and forwards it to the window, then
 * runs Startup. Startup finds the program's folder, locates the settings, creates the progress
 * dialog, binds and initialises the command library, lists the ports that open, and finally calls
 * ReadSettings. Any step may throw StartupFailure, which FormCreate or UseChosenSettings catches,
 * turning it into SettingsError and a reported box. FormDestroy undoes the library binding, the
 * dialog and the hook.
 */
#include "updater/core/workflow/update_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/modules.h"
#include "platform/outside_text.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"
#include "platform/user_state.h"
#include "updater/core/report/outcome_detail.h"
#include "updater/core/settings/kit_path.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/port_search.h"
#include "updater/core/workflow/qim_record.h"

namespace vq3 {
namespace {

constexpr char kDirectoryFailed[] = "SetCurrentDirectory() failed.";
constexpr char kDllFailed[] = "Failed to initialize DLLs";
constexpr char kInvalidFile[] = "Invalid file setting!";
constexpr char kInvalidBaud[] = "Invalid baud rate setting!";

// A failed start-up step: the fixed text, and what this platform adds: a
// plain sentence, then the facts behind it.
struct StartupFailure : std::runtime_error {
  // The fixed text goes to runtime_error's what(); the plain sentence and the facts are combined
  // into detail.
  StartupFailure(const char* text, const std::string& plain, const std::string& why)
      : std::runtime_error(text), detail(Told(plain, why)) {}
  BoxDetail detail;
};

// The framework's error box of a failed start-up. A settings value or a file
// name may be quoted in any of its texts.
void Report(UserInterface& ui, const StartupFailure& failure, const std::string& title) {
  // The fixed text, the sentence and the facts each pass through OutsideLines, since any of them
  // may quote a settings value or a file name.
  ui.ReportStartupFailure(platform::OutsideLines(WithFullStop(failure.what())), title,
                          Told(platform::OutsideLines(failure.detail.sentence),
                               platform::OutsideLines(failure.detail.facts)));
}

constexpr char kLibraryNotLoaded[] =
    "The program's command library cannot be used; install the program again.";

// The program's folder, or nothing when the running program cannot be found.
std::optional<std::string> RunningProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // A zero or failed read, or one that fills the whole buffer and so may be cut, counts as not
  // found. The link text itself is only checked here; the folder comes from ProgramDirectory.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return std::nullopt;
  return platform::ProgramDirectory();
}

}  // namespace

void TKW40Update::FormCreate(const StartupOptions& options) {
  title_ = options.program_name;
  // The hook runs for every library trace, so it must not fail: it keeps the last text without
  // trailing newlines for later failure details.
  platform::SetTraceHook([this](const char* text) {
    lastTrace_ = text;
    while (!lastTrace_.empty() && lastTrace_.back() == '\n') lastTrace_.pop_back();
    if (!traceUnlogged_) Log(text);
    TraceFacts facts;
    // Phase facts are gathered only while a transfer runs and the library gives an account.
    if (transferring_) {
      if (const std::optional<TPXTransferAccount> account = tpx_.TransferAccount()) {
        facts.phase = PhaseOf(*account);
        // Below TPX_PHASE_STEPS the step number is reported as -1.
        facts.step = account->phase >= TPX_PHASE_STEPS ? account->step : -1;
        // Counter is true only when counters_traced has changed since the previous trace; the new
        // count is then stored.
        facts.counter = account->counters_traced != countersSeen_;
        countersSeen_ = account->counters_traced;
      }
    }
    ui_.TraceText(text, facts);
  });
  try {
    Startup(options);
  } catch (const StartupFailure& failure) {
    SettingsError = true;
    Report(ui_, failure, title_);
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
  // The path, what was tried and any problem with an earlier choice are kept for ReadSettings,
  // which reports them.
  const SettingsLocation location = LocateSettings(options.settings_path, *directory);
  settingsPath_ = location.path;
  settingsTried_ = location.tried;
  settingsChoiceProblem_ = location.choice_problem;

  // 2. - 5. The progress dialog, the command library and its owner window.
  ProgressDlg = std::make_unique<TPatProgress>();
  ProgressDlg->changed = [this] {
    if (progressChanged) progressChanged();
  };
  std::string why;
  // The library must bind before TPXInit; libraryLoaded_ is set only after binding, so FormDestroy
  // frees only what was bound.
  if (!tpx_.BindCommandLibrary(&why)) throw StartupFailure(kDllFailed, kLibraryNotLoaded, why);
  libraryLoaded_ = true;
  if (!tpx_.TPXInit(ProgressDlg->Handle())) {
    throw StartupFailure(kDllFailed, kLibraryNotLoaded,
                         "libTPXCmd.so could not bind libZEPComm.so");
  }
  tpx_.TPXUseWM(1);

  // 6. - 7. The ports that open, after "Detect".
  listedPorts_ = {kDetect};
  // Each scanned port is opened and closed again at once; only ports that open join the list after
  // Detect. Without scan_ports only Detect is listed.
  for (const std::string& port : options.scan_ports ? ScannedPorts() : std::vector<std::string>{}) {
    if (OrganizerLink link; link.Open(tpx_, port)) {
      link.Close();
      ui_.AddPort(port);
      listedPorts_.push_back(port);
    }
  }
  ui_.SelectPort(kDetect);

  // 8. - 14. What the settings file says.
  ReadSettings();
  // 15.
  NormalMode = true;
}

// Steps 8 - 14: the caption, the default files and the duration their size
// means, the transfer speed and the model family.
void TKW40Update::ReadSettings() {
  const platform::Expected<ProfileFile> profile = settingsPath_.empty()
                                                      ? platform::Failure{"no settings file"}
                                                      : ProfileFile::Load(settingsPath_);
  // An unreadable or missing file falls back to an empty profile, so the caption and default file
  // names still get their defaults before the failure is thrown below, and the error box then
  // carries the right title.
  const ProfileFile settings = profile ? *profile : ProfileFile::Parse("");
  const std::string caption = settings.GetString("Settings", "Caption", "");
  title_ = caption.empty() ? kDefaultTitle : caption;
  ui_.SetCaption(title_);

  // 9. - 11. The default files, and the duration their size means.
  const KitFile default_rom = FindKitFile(settingsPath_, KitNameOf(settings, "Default", "ROM"));
  const KitFile default_map = FindKitFile(settingsPath_, KitNameOf(settings, "Default", "MAP"));
  DefaultRomFile = default_rom.path;
  DefaultMapFile = default_map.path;
  // An earlier choice that cannot be found is reported ahead of a missing or unreadable file.
  if (!settingsChoiceProblem_.empty()) {
    settingsMissing_ = true;
    throw StartupFailure(kInvalidFile, "The settings file chosen earlier cannot be found.",
                         settingsChoiceProblem_);
  }
  if (settingsPath_.empty()) {
    settingsMissing_ = true;
    throw StartupFailure(kInvalidFile, "No settings file was found.",
                         "no settings file was found (looked for " + settingsTried_ + ")");
  }
  const std::string where = "settings file " + settingsPath_;
  if (!profile) {
    throw StartupFailure(kInvalidFile, "The settings file cannot be read.",
                         "cannot read the settings file " + profile.error());
  }
  // The ROM file is checked first, so when both are missing only the ROM is reported.
  for (const std::string* file : {&DefaultRomFile, &DefaultMapFile}) {
    if (!FileExists(*file)) {
      const char* key = file == &DefaultRomFile ? "ROM" : "MAP";
      const std::string& problem = (file == &DefaultRomFile ? default_rom : default_map).problem;
      const std::string plain =
          std::string("The settings name a default ") + key + " file that does not exist.";
      throw StartupFailure(kInvalidFile, plain,
                           where + ": [Default] " + key + " = \"" + *file +
                               "\" is not an existing file" +
                               (problem.empty() ? std::string() : std::string(": ") + problem));
    }
  }
  const platform::UniqueFd fd(open(DefaultRomFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  const bool opened = fd && fstat(fd.get(), &st) == 0;
  // errno is taken at once, before anything else can change it; it belongs to open or to fstat,
  // whichever failed.
  const int open_errno = errno;
  if (!opened) {
    throw StartupFailure(kInvalidFile, "The default ROM file cannot be opened.",
                         DefaultRomFile + " cannot be opened: " + std::strerror(open_errno));
  }
  // Only a ROM larger than kLongUpdateBytes changes the duration text; a smaller one leaves
  // whatever was set before.
  if (static_cast<uint64_t>(st.st_size) > kLongUpdateBytes)
    ProgressDlg->SetDurationText(kDurationLong);

  // 12. - 14. Transfer speed and model family.
  const std::string baud = settings.GetString("Settings", "BaudRate", "38400");
  BaudRate = ProfileNumber(baud);
  // Only these two speeds pass; for example "57600" throws kInvalidBaud.
  if (BaudRate != 38400 && BaudRate != 19200) {
    throw StartupFailure(kInvalidBaud,
                         "The settings ask for a transfer speed this utility does not use.",
                         where + ": [Settings] BaudRate = \"" + baud + "\"; use 38400 or 19200");
  }
  // Any nonzero value turns the flag on, e.g. MType=2 sets it true.
  MType = settings.GetInt("Settings", "MType", 0) != 0;
  ForceDefault = settings.GetInt("Settings", "ForceDefault", 0) != 0;
}

bool TKW40Update::UseChosenSettings(const std::string& path) {
  if (!settingsMissing_) return false;  // only where start-up read its settings and found none
  // The chosen path replaces the located one, and the earlier choice's problem is dropped so that
  // ReadSettings does not throw it again.
  settingsPath_ = path;
  settingsChoiceProblem_.clear();
  SettingsError = false;
  // An earlier choice may have set the long duration before it failed.
  ProgressDlg->SetDurationText(kDurationShort);
  try {
    ReadSettings();
  } catch (const StartupFailure& failure) {
    SettingsError = true;
    Report(ui_, failure, title_);
    return false;
  }
  // Cleared only on success, so a failing choice leaves the dialog offering another.
  settingsMissing_ = false;
  NormalMode = true;
  return true;
}

void TKW40Update::FormDestroy() {
  if (libraryLoaded_) tpx_.FreeLibrary();
  // Cleared so that a second FormDestroy does not free the library again.
  libraryLoaded_ = false;
  ProgressDlg.reset();
  // The hook captures this form, so it is removed before the form goes.
  platform::SetTraceHook(nullptr);
}

}  // namespace vq3
