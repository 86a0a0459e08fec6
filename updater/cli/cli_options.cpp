#include "updater/cli/cli_options.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/serial.h"

namespace vq3cli {

namespace {

// Every option, once: the parser, the suggestion of a mistyped name and the
// usage text come from here (a test holds the manual page and the shell
// completion to it). The help is laid out from column kHelpColumn, its later
// lines indented to it.
struct KnownOption {
  const char* name;
  const char* alias;  // the short spelling, or nullptr
  const char* value;  // what its value is called in the usage, or nullptr: none
  bool shown;         // in the usage and offered as a correction
  const char* help;
  void (*take)(Options* options, const std::string& value);
};

constexpr KnownOption kKnownOptions[] = {
    {"--port", nullptr, "NAME", true,
     "COM1 .. COM256, a device path, or detect (the default):\n"
     "the first organizer on COM1 .. COM9, else the port of an\n"
     "interrupted update",
     [](Options* o, const std::string& value) {
       std::string port = value;
       if (strcasecmp(port.c_str(), "detect") == 0) port = vq3::kDetect;
       if (strcasecmp(port.c_str(), "all") == 0) port = "all";
       o->port = port;
       o->ports.push_back(port);
     }},
    {"--settings", nullptr, "FILE", true,
     "the settings file; without it the first found of, in order:\n"
     "VQ3UPD.ini beside the program (not in an installed bin\n"
     "folder), the file last chosen in the window vq3upd,\n"
     "$XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini (default ~/.config),\n"
     "/etc/vq3upd/VQ3UPD.ini",
     [](Options* o, const std::string& value) { o->settings = value; }},
    {"--confirm", nullptr, nullptr, true, "show the files to be sent and ask before sending them",
     [](Options* o, const std::string&) { o->confirm = true; }},
    {"--json", nullptr, nullptr, true, "one JSON object a line on stdout, nothing else",
     [](Options* o, const std::string&) { o->json = true; }},
    {"--trace", nullptr, "FILE", true, "every trace text of the libraries to FILE (- = stderr)",
     [](Options* o, const std::string& value) { o->trace = value; }},
    {"--list-ports", nullptr, nullptr, true, "the ports that can be chosen, with their devices",
     [](Options* o, const std::string&) { o->list_ports = true; }},
    {"--identify", nullptr, nullptr, true,
     "tell the model, its system and the files an update would\n"
     "send; nothing is written to the organizer",
     [](Options* o, const std::string&) { o->identify = true; }},
    {"--help", "-h", nullptr, true, "this text",
     [](Options* o, const std::string&) { o->help = true; }},
    {"--version", "-V", nullptr, true, "the program's version",
     [](Options* o, const std::string&) { o->version = true; }},
    // A station's own flag for its children: they keep their port in its list.
    {"--station-member", nullptr, nullptr, false, "",
     [](Options* o, const std::string&) { o->station_member = true; }},
};

constexpr size_t kHelpColumn = 19;

std::string OptionsHelp() {
  std::string text;
  for (const KnownOption& known : kKnownOptions) {
    if (!known.shown) continue;
    std::string head = "  ";
    if (known.alias != nullptr) head.append(known.alias).append(", ");
    head.append(known.name);
    if (known.value != nullptr) head.append(" ").append(known.value);
    head.resize(std::max(kHelpColumn, head.size() + 1), ' ');
    text += head;
    for (const char* c = known.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace

const char* UsageText() {
  static const std::string text =
      "usage: vq3upd-cli [--port COMn|/dev/PATH|detect] [--settings FILE] [--confirm]\n"
      "                  [--json] [--trace FILE]\n"
      "       vq3upd-cli --identify [--port NAME] [--settings FILE] [--json]\n"
      "       vq3upd-cli --port NAME --port NAME ... | --port all  [--settings FILE] [--json]\n"
      "       vq3upd-cli --list-ports | --help | --version\n"
      "\n"
      "Replaces the system software of the organizer in its docking module.\n"
      "\n" +
      OptionsHelp() +
      "An option's value may also be given as --port=COM3.\n"
      "\n"
      "Two or more --port, or --port all (every COM port that opens), update every\n"
      "organizer at once, one process each; the exit status is the worst of them\n"
      "(8, 1, 7, 6, 5, 130, 4, 3, 0 from worst to best). Their interrupted ports\n"
      "are remembered, as a single update's are, until updated.\n"
      "\n"
      "Ctrl-C stops a running update as the progress dialog's Cancel does; an\n"
      "interrupted organizer is remembered and recovered by the next detect.\n"
      "Before the organizer is sent into its loader, and throughout --identify,\n"
      "Ctrl-C is a cancel (130).\n"
      "Every update leaves a log in $XDG_STATE_HOME/vq3upd/logs/.\n"
      "\n"
      "Exit status:\n"
      "  0  updated                    5  settings refused (a file they name is missing,\n"
      "  2  usage                         ROM FILE names the organizer past what is read,\n"
      "                                   or the port cannot be remembered)\n"
      "  3  already the newest system  6  not a device this utility serves\n"
      "  4  confirmation declined      7  no connection (the flash was not touched)\n"
      "  1  internal error             8  interrupted: press RESET, then update again\n"
      "                              130  cancelled before the organizer's loader\n";
  return text.c_str();
}

std::vector<std::string> ShownOptionNames() {
  std::vector<std::string> names;
  for (const KnownOption& known : kKnownOptions) {
    if (!known.shown) continue;
    names.push_back(known.name);
    if (known.alias != nullptr) names.push_back(known.alias);
  }
  return names;
}

int Severity(int exit_code) {
  for (const vq3::OutcomeRow& row : vq3::kOutcomes) {
    if (row.exit_code == exit_code) return row.severity;
  }
  return vq3::kInternalFailureSeverity;
}

int WorstExitCode(int a, int b) {
  return Severity(b) > Severity(a) ? b : a;
}

bool IsStation(const Options& options) {
  return options.ports.size() >= 2 || (options.ports.size() == 1 && options.ports[0] == "all");
}

namespace {

// Options that ask for different things, refused together by name: the
// list of ports opens no organizer and reads no settings; --identify writes
// nothing, so it has nothing to confirm.
constexpr const char* kConflicts[][2] = {
    {"--list-ports", "--identify"}, {"--list-ports", "--confirm"}, {"--list-ports", "--port"},
    {"--list-ports", "--settings"}, {"--identify", "--confirm"},
};

const KnownOption* FindOption(const std::string& name) {
  for (const KnownOption& known : kKnownOptions) {
    if (name == known.name || (known.alias != nullptr && name == known.alias)) return &known;
  }
  return nullptr;
}

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`,
// letter case aside: "--prot" is one from "--port".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The option meant by a mistyped one, or "". Near enough is one edit for a
// short name and two for a long one (a third of its letters); a beginning
// of exactly one option's name (--list) counts too. A short option the
// program does not have (-p) means the long one with its letter, or the
// short one in the other case (-v for -V).
std::string Nearest(std::string typed) {
  if (typed.size() == 2) {
    std::string lettered;
    int letters = 0;
    for (const KnownOption& known : kKnownOptions) {
      if (!known.shown) continue;
      if (known.alias != nullptr && EditDistance(typed, known.alias) == 0) return known.alias;
      if (known.name[2] == Lower(typed[1])) ++letters, lettered = known.name;
    }
    return letters == 1 ? lettered : "";
  }
  if (typed[1] != '-') typed = "-" + typed;  // -port
  std::string best, prefixed;
  size_t best_distance = std::max<size_t>(1, std::min<size_t>(2, (typed.size() - 2) / 3)) + 1;
  int prefixes = 0;
  for (const KnownOption& known : kKnownOptions) {
    if (!known.shown) continue;
    const size_t distance = EditDistance(typed, known.name);
    if (distance < best_distance) best_distance = distance, best = known.name;
    const std::string name = known.name;
    if (typed.size() >= 5 && name.compare(0, typed.size(), typed) == 0) ++prefixes, prefixed = name;
  }
  if (!best.empty()) return best;
  return prefixes == 1 ? prefixed : "";
}

std::string Unknown(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  const std::string meant = Nearest(name);
  return "unknown option " + name + (meant.empty() ? "" : "; did you mean " + meant + "?");
}

// A word without a dash: a port name typed without --port is the likely slip.
std::string Unexpected(const std::string& arg) {
  std::string text = "unexpected argument \"" + arg + "\"";
  if (platform::ComPortNumber(arg) != 0 || arg.find('/') != std::string::npos) {
    text += "; did you mean --port " + arg + "?";
  }
  return text;
}

// Detect, all, a device path, or COM1 .. COM256 by the platform's own rule:
// anything else can never name a port, which is a slip on the command line
// and not a failed connection.
bool CanNamePort(const std::string& port) {
  return port == vq3::kDetect || port == "all" || port.find('/') != std::string::npos ||
         platform::ComPortNumber(port) != 0;
}

std::string BadPortName(const std::string& port) {
  std::string text = platform::DescribeBadPortName(port);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

platform::Expected<Options> Checked(const Options& options) {
  const bool station = IsStation(options);
  for (size_t i = 0; i < options.ports.size(); ++i) {
    const std::string& port = options.ports[i];
    if (!CanNamePort(port)) {
      return platform::Failure{BadPortName(port)};
    }
    if (station && (port == vq3::kDetect || (port == "all" && options.ports.size() > 1))) {
      return platform::Failure{"a station run names its ports (or is --port all alone), not \"" +
                               port + "\""};
    }
    for (size_t j = 0; j < i; ++j) {
      if (strcasecmp(options.ports[j].c_str(), port.c_str()) == 0) {
        return platform::Failure{"the port \"" + port + "\" is named twice"};
      }
    }
  }
  // The trace is appended text by text: a FIFO with no reader would hold the
  // first text for good, and a device is no place for it.
  if (!options.trace.empty() && options.trace != "-") {
    struct stat st {};
    if (stat(options.trace.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return platform::Failure{"--trace " + options.trace +
                               ": not a regular file; name a file, or - for stderr"};
    }
  }
  // One terminal cannot answer several confirmations, and the libraries
  // hold one connection per process: identification is one port's.
  if (station && (options.confirm || options.identify)) {
    return platform::Failure{std::string(options.confirm ? "--confirm" : "--identify") +
                             " takes one port"};
  }
  return options;
}

}  // namespace

platform::Expected<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> given;
  auto fail = [](std::string text) { return platform::Failure{std::move(text)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool long_form = arg.rfind("--", 0) == 0;
    const size_t equals = long_form ? arg.find('=') : std::string::npos;
    const KnownOption* known = FindOption(arg.substr(0, equals));
    if (known == nullptr)
      return fail(arg.size() > 1 && arg[0] == '-' ? Unknown(arg) : Unexpected(arg));
    const std::string name = known->name;
    std::string value;
    if (!(known->value != nullptr)) {
      if (equals != std::string::npos) return fail("option " + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      // A next word that is itself an option is not taken as the value:
      // "--port --json" lacks its port. (--settings=--odd names such a file.)
      value = args[++i];
    }
    if ((known->value != nullptr) && value.empty())
      return fail("option " + name + " needs a value");
    // Only --port may be given more than once: several make a station.
    const bool repeated = std::find(given.begin(), given.end(), name) != given.end();
    if (repeated && (known->value != nullptr) && name != "--port")
      return fail("option " + name + " given twice");
    given.push_back(name);
    known->take(&options, value);
  }
  for (const auto& conflict : kConflicts) {
    const auto has = [&](const char* name) {
      return std::find(given.begin(), given.end(), name) != given.end();
    };
    if (has(conflict[0]) && has(conflict[1])) {
      return fail(std::string("options ") + conflict[0] + " and " + conflict[1] +
                  " cannot go together");
    }
  }
  return Checked(options);
}

std::string UsageErrorText(const std::string& problem) {
  return "vq3upd-cli: " + problem + "\nTry 'vq3upd-cli --help'.\n";
}

}  // namespace vq3cli
