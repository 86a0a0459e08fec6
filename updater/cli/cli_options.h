// The command line of vq3upd-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vq3cli {

// One exit code per outcome (also listed by --help and README.md).
enum ExitCode : int {
  kExitUpdated = 0,
  kExitInternal = 1,         // an unexpected failure of the program itself
  kExitUsage = 2,            // bad command line
  kExitNewest = 3,           // the organizer already runs the newest system
  kExitDeclined = 4,         // the confirmation was declined
  kExitSettings = 5,         // start-up refused the settings, or a ROM entry names a missing file
  kExitWrongDevice = 6,      // an organizer answered that this utility does not serve
  kExitNoConnection = 7,     // no organizer; its flash was not touched
  kExitInterrupted = 8,      // reprogramming began and broke off: RESET, then update again
  kExitCancelledEarly = 130, // Ctrl-C before the organizer was sent into its loader
};

// How bad an outcome is for a station run, whose exit code is the worst of
// its ports: an organizer left in its loader first, as it needs a person at
// once; then a failure of the program, the outcomes that left an organizer
// unchanged and need a look (no connection, wrong device, settings), a
// Ctrl-C before the start, a decline; an organizer already newest is as good
// as an updated one but tells that nothing was done.
int Severity(int exit_code);
int WorstExitCode(int a, int b);

struct Options {
  std::string port = "Detect";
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

// Nothing, with `error` set to one line naming the problem (and the option
// meant, when one is near), when the command line is wrong. Every option
// that takes a value takes it as the next word or as --opt=value.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
// What a usage error prints: the problem and where to read on, not the whole usage.
std::string UsageErrorText(const std::string& problem);
const char* UsageText();

}  // namespace vq3cli
