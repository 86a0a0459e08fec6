#include "updater/cli/cli_options.h"

#include <strings.h>

#include <iterator>

namespace vq3cli {

const char* UsageText() {
  return "usage: vq3upd-cli [--port COMn|/dev/PATH|detect] [--settings FILE] [--confirm]\n"
         "                  [--json] [--trace FILE]\n"
         "       vq3upd-cli --identify [--port NAME] [--settings FILE] [--json]\n"
         "       vq3upd-cli --port NAME --port NAME ... | --port all  [--settings FILE] [--json]\n"
         "       vq3upd-cli --list-ports | --help | --version\n"
         "\n"
         "Replaces the system software of the organizer in its docking module.\n"
         "\n"
         "  --port NAME      COM1 .. COM256, a device path, or detect (the default):\n"
         "                   the first organizer on COM1 .. COM9, else the port of an\n"
         "                   interrupted update\n"
         "  --settings FILE  the settings file; default VQ3UPD.ini beside the program,\n"
         "                   then $XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini\n"
         "  --confirm        show the files to be sent and ask before sending them\n"
         "  --json           one JSON object a line on stdout, nothing else\n"
         "  --trace FILE     every trace text of the libraries to FILE (- = stderr)\n"
         "  --list-ports     the ports that can be chosen, with their devices\n"
         "  --identify       tell the model, its system and the files an update would\n"
         "                   send; nothing is written to the organizer\n"
         "\n"
         "Two or more --port, or --port all (every COM port that opens), update every\n"
         "organizer at once, one process each; the exit status is the worst of them\n"
         "(8, 1, 7, 6, 5, 130, 4, 3, 0 from worst to best). Their interrupted ports\n"
         "are remembered, as a single update's are, until updated.\n"
         "\n"
         "Ctrl-C stops a running update as the progress dialog's Cancel does; an\n"
         "interrupted organizer is remembered and recovered by the next detect.\n"
         "Every update leaves a log in $XDG_STATE_HOME/vq3upd/logs/.\n"
         "\n"
         "Exit status:\n"
         "  0  updated                    5  settings refused (or a file they name is missing)\n"
         "  2  usage                      6  not a device this utility serves\n"
         "  3  already the newest system  7  no connection (the flash was not touched)\n"
         "  4  confirmation declined      8  interrupted: press RESET, then update again\n"
         "  1  internal error           130  Ctrl-C before the update began\n";
}

int Severity(int exit_code) {
  constexpr int kBestToWorst[] = {kExitUpdated,  kExitNewest,       kExitDeclined,
                                  kExitCancelledEarly, kExitSettings, kExitWrongDevice,
                                  kExitNoConnection,   kExitInternal, kExitInterrupted};
  for (int rank = 0; rank < static_cast<int>(std::size(kBestToWorst)); ++rank) {
    if (kBestToWorst[rank] == exit_code) return rank;
  }
  return static_cast<int>(std::size(kBestToWorst)) - 2;  // unknown: as a failure of the program
}

int WorstExitCode(int a, int b) { return Severity(b) > Severity(a) ? b : a; }

bool IsStation(const Options& options) {
  return options.ports.size() >= 2 || (options.ports.size() == 1 && options.ports[0] == "all");
}

namespace {

std::optional<Options> Checked(const Options& options, std::string* error) {
  const bool station = IsStation(options);
  for (size_t i = 0; i < options.ports.size(); ++i) {
    const std::string& port = options.ports[i];
    if (station && (port == "Detect" || (port == "all" && options.ports.size() > 1))) {
      *error = "a station run names its ports (or is --port all alone), not \"" + port + "\"";
      return std::nullopt;
    }
    for (size_t j = 0; j < i; ++j) {
      if (strcasecmp(options.ports[j].c_str(), port.c_str()) == 0) {
        *error = "the port \"" + port + "\" is named twice";
        return std::nullopt;
      }
    }
  }
  // One terminal cannot answer several confirmations, and the libraries
  // hold one connection per process: identification is one port's.
  if (station && (options.confirm || options.identify)) {
    *error = std::string(options.confirm ? "--confirm" : "--identify") + " takes one port";
    return std::nullopt;
  }
  return options;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  auto value = [&](size_t& i, std::string* out) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      *error = flag + " needs a value";
      return false;
    }
    *out = args[++i];
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--port") {
      if (!value(i, &options.port)) return std::nullopt;
      if (strcasecmp(options.port.c_str(), "detect") == 0) options.port = "Detect";
      if (strcasecmp(options.port.c_str(), "all") == 0) options.port = "all";
      options.ports.push_back(options.port);
    } else if (arg == "--identify") {
      options.identify = true;
    } else if (arg == "--station-member") {
      options.station_member = true;
    } else if (arg == "--settings") {
      if (!value(i, &options.settings)) return std::nullopt;
    } else if (arg == "--trace") {
      if (!value(i, &options.trace)) return std::nullopt;
    } else if (arg == "--confirm") {
      options.confirm = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--list-ports") {
      options.list_ports = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      *error = "unknown argument \"" + arg + "\"";
      return std::nullopt;
    }
  }
  return Checked(options, error);
}

}  // namespace vq3cli
