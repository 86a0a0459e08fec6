// vq3upd-cli: the update of the organizer from a terminal, over the same
// core as the desktop program and with the same texts.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/outside_text.h"
#include "platform/windows.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/identify_report.h"
#include "updater/cli/port_list.h"
#include "updater/cli/station.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/identify.h"
#include "updater/core/workflow/update_form.h"

#ifndef VQ3UPD_VERSION
#define VQ3UPD_VERSION "0.0.0"
#endif

namespace vq3cli {
namespace {

volatile sig_atomic_t g_stop_requests = 0;

void OnStopSignal(int) {
  g_stop_requests = g_stop_requests + 1;
}

// SIGINT, SIGTERM and SIGHUP ask the update to stop; without SA_RESTART, so
// a prompt waiting for an answer is interrupted too.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&stops, signal);
  }
  // A station starts its members with these blocked (see ChildProcess): one
  // that came before the handlers is taken now, as a stop request.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  WatchTerminalSize();
  // A reader of our output that goes away (`| head`) must not kill an update
  // in the middle: the write fails instead and the update goes on.
  signal(SIGPIPE, SIG_IGN);
}

OutputMode ModeFor(const Options& options) {
  return ChooseOutputMode(options.json, isatty(STDOUT_FILENO) != 0, std::getenv("TERM"));
}

vq3::StartupOptions CliStartup(const Options& options) {
  vq3::StartupOptions startup;
  startup.settings_path = options.settings;
  startup.program_name = kProgramName;
  // No port list on a terminal: a run touches only the port it was given,
  // and "detect" searches COM1 to COM9 itself. A scan at start-up would pulse
  // DTR and flush the queues of every serial device of the machine.
  startup.scan_ports = false;
  return startup;
}

// A first run without any settings file: how to go on comes first, before
// start-up's refusal. The places are the core's own list, in the order searched.
bool HintWithoutSettings(const Options& options) {
  if (!options.settings.empty()) return false;
  const vq3::SettingsLocation location = vq3::LocateSettings("", platform::ProgramDirectory());
  if (!location.path.empty()) return false;
  std::fprintf(stderr,
               "vq3upd-cli: no settings file. Put %s in one of these places (searched in this "
               "order): %s; or name one with --settings FILE. `orgsim kit --out DIR` writes a "
               "sample kit with one.\n",
               vq3::kSettingsFileName, platform::OutsideText(location.tried).c_str());
  return true;
}

// The settings file the start-up will read, for --json's first object.
std::string SettingsToRead(const Options& options) {
  return vq3::LocateSettings(options.settings, platform::ProgramDirectory()).path;
}

// --identify: the start-up as for an update, then only the identification.
int RunIdentify(const Options& options) {
  TerminalUi ui(ModeFor(options), options.port, false, stdout, stderr);
  ui.Start(kProgramName, SettingsToRead(options));
  vq3::LoadedCommandLibrary library(vq3::CommandLibraryFolders());
  vq3::TKW40Update form(ui, library);
  HintWithoutSettings(options);
  form.FormCreate(CliStartup(options));
  if (form.SettingsError) {  // start-up reported why
    ui.Outcome(vq3::OutcomeName(vq3::Outcome::kSettingsRefused), kExitSettings, "");
    return kExitSettings;
  }
  // Ctrl-C ends the waits for the organizer's answers.
  platform::SetPumpHook([&] {
    if (g_stop_requests != 0) library.TPXUserCancel(1);
  });
  vq3::IdentifyRequest request;
  request.port = options.port;
  request.settings_path = form.settings_path();
  request.MType = form.MType;
  request.ForceDefault = form.ForceDefault;
  request.DefaultRomFile = form.DefaultRomFile;
  request.DefaultMapFile = form.DefaultMapFile;
  request.cancelled = [] { return g_stop_requests != 0; };
  const vq3::Identification id = vq3::IdentifyOrganizer(library, request);
  platform::SetPumpHook(nullptr);
  const int code = IdentifyExitCode(id.result);
  PrintIdentification(stdout, stderr, options.json, id, code);
  return code;
}

int Run(const Options& options) {
  if (!options.trace.empty()) setenv("VQ3_TRACE", options.trace.c_str(), 1);
  if (options.list_ports) {
    ListPorts(stdout, options.json);
    return kExitUpdated;
  }
  if (options.identify) return RunIdentify(options);
  if (IsStation(options)) {
    const std::vector<std::string> ports =
        options.ports[0] == "all" ? OpenablePorts() : options.ports;
    return RunStation(options, ports, ModeFor(options), g_stop_requests);
  }
  TerminalUi ui(ModeFor(options), options.port, options.confirm, stdout, stderr);
  ui.Start(kProgramName, SettingsToRead(options));
  vq3::LoadedCommandLibrary library(vq3::CommandLibraryFolders());
  vq3::TKW40Update form(ui, library);
  ui.Follow(form);
  form.notice = [&ui](const std::string& text) { ui.Notice(text); };

  // Ctrl-C is the progress dialog's confirmed Cancel. It is asserted again
  // at every pump, because the update clears the flag once as it starts.
  int handled = 0;
  platform::SetPumpHook([&] {
    if (g_stop_requests == 0 || form.ProgressDlg == nullptr) return;
    form.ProgressDlg->ConfirmedCancel(library);
    if (handled == g_stop_requests) return;
    ui.Notice(handled == 0 ? "Stopping: the organizer is told to stop at its next step..."
                           : "Still stopping; wait for the outcome so that a broken-off update is "
                             "remembered.");
    handled = g_stop_requests;
  });
  // Ctrl-C at the --confirm prompt cancels the update; it is not a "no".
  ui.interrupted = [&] {
    if (g_stop_requests == 0 || form.ProgressDlg == nullptr) return false;
    form.ProgressDlg->ConfirmedCancel(library);
    handled = g_stop_requests;
    return true;
  };

  const bool hinted = HintWithoutSettings(options);
  form.FormCreate(CliStartup(options));
  if (g_stop_requests != 0) {
    ui.Notice("Cancelled before the update began.");
    ui.Outcome(vq3::OutcomeName(vq3::Outcome::kCancelled), kExitCancelledEarly, "");
    return kExitCancelledEarly;
  }
  if (hinted &&
      form.SettingsError) {  // start-up's refusal said it; "Check the Setting!!" adds nothing
    ui.Outcome(vq3::OutcomeName(vq3::Outcome::kSettingsRefused), kExitSettings, "");
    return kExitSettings;
  }
  const vq3::Outcome outcome = form.BtnUpdateClick();
  const int code = ExitOf(outcome);
  ui.Outcome(vq3::OutcomeName(outcome), code, form.log_path());
  platform::SetPumpHook(nullptr);
  return code;  // the form's end releases the library, which closes any port
}

}  // namespace
}  // namespace vq3cli

int main(int argc, char** argv) {
  using namespace vq3cli;
  const platform::Expected<Options> options =
      ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fputs(platform::OutsideLines(UsageErrorText(options.error())).c_str(), stderr);
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(UsageText(), stdout);
    return kExitUpdated;
  }
  if (options->version) {  // --version, -V
    std::printf("vq3upd-cli %s\n", VQ3UPD_VERSION);
    return kExitUpdated;
  }
  CatchStopSignals();
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vq3upd-cli: internal error: %s\n",
                 platform::OutsideText(e.what()).c_str());
  }
  // A script reading --json gets its last object whatever happened.
  if (options->json) {
    std::fputs(vq3::EventLine(vq3::OutcomeEvent("internal error", kExitInternal, "")).c_str(),
               stdout);
  }
  return kExitInternal;
}
