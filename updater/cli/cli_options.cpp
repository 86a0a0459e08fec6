#include "updater/cli/cli_options.h"

#include <strings.h>

namespace vq3cli {

const char* UsageText() {
  return "usage: vq3upd-cli [--port COMn|/dev/PATH|detect] [--settings FILE] [--confirm]\n"
         "                  [--json] [--trace FILE]\n"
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
  return options;
}

}  // namespace vq3cli
