// The command line of vq3upd-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vq3cli {

// One exit code per outcome, worst last (also listed by --help and README.md).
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
  kExitCancelledEarly = 130, // Ctrl-C before the update began
};

struct Options {
  std::string port = "Detect";
  std::string settings;
  std::string trace;
  bool confirm = false;
  bool json = false;
  bool list_ports = false;
  bool help = false;
  bool version = false;
};

// Nothing, with `error` set, when the command line is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
const char* UsageText();

}  // namespace vq3cli
