// orgsim: plays the organizer on a pseudo-terminal until interrupted, or
// writes a sample update kit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "orgsim/orgsim.h"
#include "platform/unique_fd.h"

namespace {

#ifndef ORGSIM_VERSION
// Used only when the build defines no version of its own; --version prints it after the program's
// name.
#define ORGSIM_VERSION "0.0.0"
#endif

// Shown after a usage error too, so it stays the short form.
constexpr char kUsage[] =
    "usage: orgsim [--link COMn] [--loader] [--busy N] [--banks N] [--pace]\n"
    "              [--reply-hold-ms N]\n"
    "              [--model TEXT] [--system1 TEXT] [--system2 TEXT] [--extra TEXT]...\n"
    "              [--silence-from N] [--corrupt-frame N] [--write-status N:K]\n"
    "              [--no-syn] [--hangup-at N] [--double-syn-at N] [--lose-ack-at N]\n"
    "              [--variant NAME]\n"
    "              [--summary FILE] [--flash FILE]\n"
    "       orgsim kit --out DIR [--kb N] [--scrambled]\n"
    "       orgsim --help | --version\n";

// Printed after kUsage, and only for --help or -h given as the first argument.
constexpr char kHelp[] =
    "\n"
    "Plays a hand-held organizer in its docking module on a pseudo-terminal, for\n"
    "trying vq3upd and vq3upd-cli without one. Prints the pseudo-terminal's path,\n"
    "serves until Ctrl-C (or SIGTERM), then writes what it saw as JSON.\n"
    "\n"
    "The organizer:\n"
    "  --link COMn        also link the port name COMn to the pseudo-terminal\n"
    "                     ($XDG_CONFIG_HOME/vq3upd/ports/COMn), so the programs\n"
    "                     find it by that name; the link is removed at the end\n"
    "  --loader           start in the loader, as an organizer whose update was\n"
    "                     interrupted and that was reset\n"
    "  --banks N          flash size in 8 KB banks, 8 to 512 (default 64: 512 KB)\n"
    "  --pace             as slow as a real line: 11 bits a byte at the line speed\n"
    "  --reply-hold-ms N  hold its replies as a USB serial adapter does, up to N ms\n"
    "                     (its latency timer, 0 to 255; default 0: none): passed on\n"
    "                     when N ms have run since the first byte held, or at once\n"
    "                     when 62 bytes are held\n"
    "  --model TEXT       the model name it reports (default TR-150)\n"
    "  --system1 TEXT     the first system line (default \"SYSTEM V1.00\")\n"
    "  --system2 TEXT     the second system line (default 1999/04/01)\n"
    "  --extra TEXT       one more line of its device record; repeatable\n"
    "\n"
    "Faults it plays (packets and frames are counted from 1):\n"
    "  --busy N           answer the loader's ready query \"busy\" N times first\n"
    "  --silence-from N   fall silent for good when packet N begins (1: say nothing)\n"
    "  --corrupt-frame N  send its Nth data frame with a wrong checksum (once)\n"
    "  --write-status N:K refuse the Nth flash write with status K (0 to 255)\n"
    "  --no-syn           answer every ENQ with ACK instead of SYN\n"
    "  --hangup-at N      hang up (close the pseudo-terminal) when packet N begins\n"
    "  --double-syn-at N  send the SYN for packet N twice\n"
    "  --lose-ack-at N    take packet N but lose its ACK on the way\n"
    "\n"
    "Where its link protocol leaves the organizer open:\n"
    "  --variant NAME     specified (the default): as the protocol describes it;\n"
    "                     gives-way: drops its own message when the host sends ENQ;\n"
    "                     short-ack-wait: waits 500 ms for ACK, 300 ms for SYN;\n"
    "                     holds-cut-frame: holds a data frame cut short for ever;\n"
    "                     twice-corrupts: flash programmed twice reads 0x00;\n"
    "                     format-returns-to-loader: the data-bank formatter returns\n"
    "                     to the loader instead of restarting the organizer;\n"
    "                     forgiving: gives-way, short-ack-wait and holds-cut-frame;\n"
    "                     slow-12s, slow-25s: a slow part: every call that erases\n"
    "                     flash, and the checksum call, runs 12 s (25 s);\n"
    "                     keeps-input: slow-12s, keeping what arrives meanwhile\n"
    "                     in its receive buffer instead of losing it;\n"
    "                     serves-waiting-enq: keeps-input, and serves a host's ENQ\n"
    "                     waiting there before it sends its own answer;\n"
    "                     drops-pending-write: gives a write up when its data\n"
    "                     fails to arrive in two attempts\n"
    "Its routines take time (typical NOR flash figures: 1 s a 64 KB erase, 9 us a\n"
    "byte programmed; 5 us a byte summed); while one runs it reads nothing.\n"
    "\n"
    "What it saw:\n"
    "  --summary FILE     the JSON summary to FILE instead of standard output\n"
    "  --flash FILE       the whole flash at the end, as raw bytes, to FILE\n"
    "\n"
    "orgsim kit writes a sample update kit into DIR (made if missing): a ROM image\n"
    "VQ3SAMPLE.ROM, its loader map VQ3SAMPLE.MAP and a VQ3UPD.ini naming them, and\n"
    "prints the three paths.\n"
    "  --out DIR          the folder of the kit (required)\n"
    "  --kb N             the image size in KB, a multiple of 8 from 64 to 4096\n"
    "                     (default 72: a whole update in about 15 seconds)\n"
    "  --scrambled        the image with a scrambling trailer, which vq3upd undoes\n"
    "\n"
    "  --help             this text\n"
    "  --version          orgsim's version\n"
    "\n"
    "Exit status: 0 done, 2 a wrong option or a file that cannot be written.\n";

// Prints the reason on standard error and returns 2, the exit status the help text gives for a
// wrong option or an unwritable file, so callers can return its result straight from main.
int Fail(const std::string& text) {
  std::fprintf(stderr, "orgsim: %s\n", text.c_str());
  return 2;
}

// Accepts only a whole decimal number: end == text rejects an empty string, *end rejects a tail
// such as the "x" of "12x", errno catches what overflows unsigned long, and the last test rejects
// values above 32 bits where unsigned long is wider.
bool Number(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

// Reads the arguments after "kit", so the loop starts at 2. --out and --kb take their value only
// when one follows; without one they fall through to the unknown-argument error. A later --out or
// --kb replaces an earlier one, and the size goes to WriteKit as given, its error reported through
// Fail.
int RunKit(int argc, char** argv) {
  std::string out;
  uint32_t kb = 72;
  bool scrambled = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--kb" && i + 1 < argc) {
      // The ++i comes before the number is read, so the error message shows the value, not "--kb".
      if (!Number(argv[++i], &kb)) return Fail(std::string("--kb: not a number: ") + argv[i]);
    } else if (arg == "--scrambled") {
      scrambled = true;
    } else {
      return Fail("kit: unknown argument " + arg + "\n" + kUsage);
    }
  }
  // Also catches "--out" given an empty string.
  if (out.empty()) return Fail(std::string("kit: --out DIR is required\n") + kUsage);
  const auto kit = orgsim::WriteKit(out, kb, scrambled);
  if (!kit) return Fail(kit.error());
  // One path a line, image first, then the map, then the ini file.
  std::printf("%s\n%s\n%s\n", kit->rom_path.c_str(), kit->map_path.c_str(), kit->ini_path.c_str());
  return 0;
}

// Everything the command line sets, filled in by TakeOption and read by RunSimulator.
struct Options {
  orgsim::Config config;
  std::optional<std::string> link;  // given, even empty, it must be a name the host links
  std::string summary_path, flash_path;
};

// One option with its value at argv[i]; false with `error` set when bad.
bool TakeOption(int argc, char** argv, int& i, Options& o, std::string* error) {
  // With no following argument, value is an empty string and has_value is false, which the helpers
  // below test before using it.
  const std::string arg = argv[i];
  auto& f = o.config.faults;
  const bool has_value = i + 1 < argc;
  const char* value = has_value ? argv[i + 1] : "";
  // Both helpers advance i only on success, so the caller's own ++i then steps past the value
  // taken.
  auto number = [&](uint32_t* target) {
    if (!has_value || !Number(value, target)) {
      *error = arg + ": needs a number";
      return false;
    }
    ++i;
    return true;
  };
  auto text = [&](std::string* target) {
    if (!has_value) {
      *error = arg + ": needs a value";
      return false;
    }
    *target = value;
    ++i;
    return true;
  };
  // Flags take no value: each returns true through the assignment and leaves i where it is.
  if (arg == "--loader") return o.config.start_in_loader = true;
  if (arg == "--pace") return o.config.pacing = true;
  if (arg == "--no-syn") return f.never_syn = true;
  // emplace() makes the link present even before text() fills it; a missing value fails the whole
  // run anyway.
  if (arg == "--link") return text(&o.link.emplace());
  if (arg == "--summary") return text(&o.summary_path);
  if (arg == "--flash") return text(&o.flash_path);
  if (arg == "--model") return text(&o.config.model_name);
  if (arg == "--system1") return text(&o.config.system_line1);
  if (arg == "--system2") return text(&o.config.system_line2);
  // Stored as given; the ranges of --banks and --reply-hold-ms are checked only after every option
  // is read.
  if (arg == "--busy") return number(&o.config.busy_replies);
  if (arg == "--banks") return number(&o.config.flash_banks);
  if (arg == "--reply-hold-ms") return number(&o.config.reply_hold_ms);
  if (arg == "--silence-from") return number(&f.silence_from_packet);
  if (arg == "--corrupt-frame") return number(&f.corrupt_sent_frame);
  if (arg == "--hangup-at") return number(&f.hangup_at_packet);
  if (arg == "--double-syn-at") return number(&f.double_syn_at_packet);
  if (arg == "--lose-ack-at") return number(&f.lose_ack_at_packet);
  // Each --extra appends, so repeated ones keep their order in the device record.
  if (arg == "--extra") {
    std::string line;
    if (!text(&line)) return false;
    o.config.extra_lines.push_back(line);
    return true;
  }
  if (arg == "--variant") {
    // A missing value gives the same error as a wrong name, listing the names.
    const auto variant = has_value ? orgsim::VariantByName(value) : std::nullopt;
    if (!variant) {
      // The names as the table has them, so that a new reading is offered too.
      std::string names;
      // The separator goes before every name but the first, giving "a, b, c".
      for (const orgsim::NamedVariant& named : orgsim::kNamedVariants)
        names.append(names.empty() ? "" : ", ").append(named.name);
      *error = "--variant: one of " + names;
      return false;
    }
    o.config.variant = *variant;
    ++i;
    return true;
  }
  if (arg == "--write-status") {
    unsigned n = 0, k = 0;
    char tail = 0;
    // The trailing %c makes anything after K count: "3:7" gives 2 and is taken, "3:7x" gives 3 and
    // "3" gives 1, both refused. An N of 0 leaves the fault off, since OnWriteData only fires it
    // when write_status_at is not 0.
    if (!has_value || std::sscanf(value, "%u:%u%c", &n, &k, &tail) != 2 || k > 255) {
      *error = "--write-status: needs N:K, K from 0 to 255";
      return false;
    }
    f.write_status_at = n;
    f.write_status = static_cast<uint8_t>(k);
    ++i;
    return true;
  }
  *error = "unknown argument " + arg + "\n" + kUsage;
  return false;
}

// Waits in 200 ms slices: sigtimedwait takes a blocked SIGINT or SIGTERM and returns its number,
// or -1 on a timeout or interruption, after which Finished is checked again, so a simulator that
// ends by itself is noticed within about 200 ms.
void WaitForEnd(const orgsim::Simulator& simulator, const sigset_t& signals) {
  const timespec slice{0, 200 * 1000 * 1000};
  while (!simulator.Finished()) {
    if (sigtimedwait(&signals, nullptr, &slice) > 0) return;
  }
}

// A file written when the run ends, opened when it starts: a path that cannot
// be written is refused before the organizer serves, rather than found out at
// the end, when what it saw is lost. Empty or "-" is stdout.
class OutputFile {
 public:
  // An empty path or "-" leaves fd_ unset, which makes Write go to standard output.
  bool Open(const std::string& path, std::string* error) {
    if (path.empty() || path == "-") return true;
    // Not truncated yet: an older file stays whole until the new one is written.
    fd_.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_) *error = "cannot write " + path + ": " + std::strerror(errno);
    return static_cast<bool>(fd_);
  }

  // Standard output is flushed so a write error shows in the result. A file is truncated only now,
  // and only when it is a regular file, since a pipe or terminal cannot be truncated.
  bool Write(const void* data, size_t size) {
    if (!fd_) return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
    struct stat st {};
    if (fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_.get(), 0) != 0) {
      return false;
    }
    return platform::WriteAll(fd_.get(), data, size);
  }

 private:
  platform::UniqueFd fd_;
};

// The order matters: all options are parsed and checked, both outputs opened, the signals blocked
// before the simulator starts its thread, then it serves until a signal or its end, is stopped,
// and only then the summary and flash are written.
int RunSimulator(int argc, char** argv) {
  Options options;
  // TakeOption may move i past the value it took.
  for (int i = 1; i < argc; ++i) {
    std::string error;
    if (!TakeOption(argc, argv, i, options, &error)) return Fail(error);
  }
  // Checked after the whole loop, so the order of the options does not matter.
  if (options.config.flash_banks < 8 || options.config.flash_banks > 512) {
    return Fail("--banks: from 8 to 512 banks of 8 KB");
  }
  // An adapter's latency timer is one byte of milliseconds.
  if (options.config.reply_hold_ms > 255) return Fail("--reply-hold-ms: from 0 to 255 ms");
  std::string error;
  OutputFile summary_file, flash_file;
  if (!summary_file.Open(options.summary_path, &error)) return Fail("--summary: " + error);
  // The flash file is opened only when asked for; the summary always has a destination, standard
  // output by default.
  if (!options.flash_path.empty() && !flash_file.Open(options.flash_path, &error)) {
    return Fail("--flash: " + error);
  }
  // The serving thread inherits the mask: only this thread takes the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked rather than handled, Ctrl-C no longer ends the process at once, so WaitForEnd can
  // return normally and the summary still gets written.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  orgsim::Simulator simulator(options.config);
  if (platform::Status started = simulator.Start(); !started) return Fail(started.error());
  if (options.link) {
    if (platform::Status linked = simulator.LinkAs(*options.link); !linked) {
      return Fail("--link: " + linked.error());
    }
  }
  // Flushed at once so a script reading standard output learns the path before the long wait; when
  // the summary also goes there, its JSON follows this line.
  std::printf("%s\n", simulator.SlavePath().c_str());
  std::fflush(stdout);
  WaitForEnd(simulator, signals);
  // Stop comes before GetSummary and Flash, so what they report is taken once serving has ended.
  simulator.Stop();
  const std::string json = simulator.GetSummary().ToJson();
  if (!summary_file.Write(json.data(), json.size())) {
    return Fail("cannot write the summary to " + options.summary_path);
  }
  if (!options.flash_path.empty()) {
    const auto flash = simulator.Flash();
    if (!flash_file.Write(flash.data(), flash.size())) {
      return Fail("cannot write the flash dump to " + options.flash_path);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // kit, --help, -h and --version are recognized only as the first argument; anywhere else
  // TakeOption refuses them as unknown.
  if (argc > 1 && std::strcmp(argv[1], "kit") == 0) return RunKit(argc, argv);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("orgsim %s\n", ORGSIM_VERSION);
    return 0;
  }
  return RunSimulator(argc, argv);
}
