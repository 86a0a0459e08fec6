// The command line of vq3upd-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "updater/core/outcomes.h"
#include "updater/core/workflow/update_form.h"

namespace vq3cli {

constexpr int ExitOf(vq3::Outcome outcome) {
  return vq3::Describe(outcome).exit_code;
}

// The exit codes (also listed by --help and README.md): those of the
// outcomes from the core's table, and two of the program's own.
enum ExitCode : int {
  kExitUpdated = ExitOf(vq3::Outcome::kUpdated),
  kExitInternal = 1,  // an unexpected failure of the program itself
  kExitUsage = 2,     // bad command line
  kExitNewest = ExitOf(vq3::Outcome::kNewest),
  kExitDeclined = ExitOf(vq3::Outcome::kDeclined),
  kExitSettings = ExitOf(vq3::Outcome::kSettingsRefused),
  kExitWrongDevice = ExitOf(vq3::Outcome::kWrongDevice),
  kExitNoConnection = ExitOf(vq3::Outcome::kNoConnection),
  kExitInterrupted = ExitOf(vq3::Outcome::kInterrupted),
  kExitCancelledEarly = ExitOf(vq3::Outcome::kCancelled),
};

// How bad an exit code is for a station run, whose exit code is the worst of
// its ports: the severity of the outcome that exits with it (the core's
// table); a failure of the program, or a code no outcome has, ranks as the
// table's internal failure.
int Severity(int exit_code);
int WorstExitCode(int a, int b);

struct Options {
  std::string port = vq3::kDetect;
  // Every --port in order: two or more, or "all", make a station run.
  std::vector<std::string> ports;
  std::string settings;
  std::string trace;
  bool confirm = false;
  bool json = false;
  bool list_ports = false;
  bool identify = false;
  // A child of a station run: keeps its port in the station's list.
  bool station_member = false;
  bool help = false;
  bool version = false;
};

bool IsStation(const Options& options);

// The options, or one line naming the problem (and the option meant, when
// one is near) when the command line is wrong. Every option that takes a
// value takes it as the next word or as --opt=value.
platform::Expected<Options> ParseOptions(const std::vector<std::string>& args);
// What a usage error prints: the problem and where to read on, not the whole usage.
std::string UsageErrorText(const std::string& problem);
const char* UsageText();
// The options a user is told of, long and short names, as the usage lists them.
std::vector<std::string> ShownOptionNames();

}  // namespace vq3cli
