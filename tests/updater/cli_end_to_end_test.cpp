// vq3upd-cli as a user runs it: the program from the output folder, as a
// child process, updating simulated organizers that serve pseudo-terminals
// linked as COM ports. Every COM name the program may try (COM1 .. COM9) is
// a link of the test's own, so no device of the machine is ever opened.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/platform/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::ReadFile;
using platform_test::ScopedEnv;
using platform_test::TempDir;

constexpr uint32_t kKitKb = 72;
// Longer than any run of a 72 KB kit; a child still running then is killed.
constexpr auto kChildDeadline = std::chrono::seconds(90);

constexpr char kSuccessText[] = "The update was successfully completed.";
constexpr char kNewestText[] = "This organizer is the newest system !";
constexpr char kWrongDeviceText[] = "This utility is not for your device !";
constexpr char kNoConnectionText[] =
    "Could not connect to the organizer.\nPlease check all connections and be sure\n"
    "you have selected the proper serial port.";
constexpr char kInterruptedText[] =
    "Communication with the organizer has been\ninterrupted.\nPlease press the RESET switch at "
    "the bottom of\nthe unit and try update again.";
constexpr char kFlashStep[] = "Program remote flash...";

// ---------------------------------------------------------------------------
// The child process.

struct ChildResult {
  int exit_code = -1;  // -1: killed by a signal or by the deadline
  std::string out, err;
};

// Called while the child runs, after any new output and at least every 10 ms.
using Watcher = std::function<void(pid_t pid, const std::string& out, const std::string& err)>;

std::string CliProgram() { return platform::ProgramDirectory() + "/vq3upd-cli"; }

// Takes what is there on `fd` into `text`; false once the pipe is closed.
bool Drain(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Runs vq3upd-cli with `args`, `input` on its stdin (then end of file), its
// stdout and stderr on pipes, and the test's environment.
ChildResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                   const Watcher& watch = nullptr) {
  ChildResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string program = CliProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]}) close(fd);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return result;
  }
  // The answers are a few bytes: the pipe takes them at once.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "stdin";
  close(in[1]);

  const Clock::time_point deadline = Clock::now() + kChildDeadline;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 10);
    if (fds[0].revents != 0) out_open = Drain(out[0], &result.out);
    if (fds[1].revents != 0) err_open = Drain(err[0], &result.err);
    if (watch) watch(pid, result.out, result.err);
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "vq3upd-cli still runs after " << kChildDeadline.count() << " s; killed";
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// stdout and stderr, for failure messages.
std::string Shown(const ChildResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- stdout:\n" + r.out + "\n--- stderr:\n" +
         r.err;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// ---------------------------------------------------------------------------
// A strict reader of one JSON value, enough to prove that every line of
// --json is an object and nothing else.

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // True when the whole text is one JSON object.
  bool WholeObject() { return Peek() == '{' && Value() && (Blanks(), i_ == s_.size()); }

 private:
  char Peek() { return i_ < s_.size() ? s_[i_] : '\0'; }
  void Blanks() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) != nullptr) ++i_;
  }
  bool Take(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  bool Word(const char* word) {
    if (s_.compare(i_, std::strlen(word), word) != 0) return false;
    i_ += std::strlen(word);
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) return false;
      if (c != '\\') continue;
      const char e = Peek();
      ++i_;
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (!std::isxdigit(static_cast<unsigned char>(Peek()))) return false;
        }
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return false;
      }
    }
    return Take('"');
  }
  bool Number() {
    const size_t begin = i_;
    if (Peek() == '-') ++i_;
    while (std::isdigit(static_cast<unsigned char>(Peek())) || std::strchr(".eE+-", Peek()) != nullptr) {
      if (Peek() == '\0') break;
      ++i_;
    }
    return i_ > begin && std::isdigit(static_cast<unsigned char>(s_[i_ - 1]));
  }
  bool Members(char close, bool named) {
    if (Take(close)) return true;
    do {
      if (named && !(String() && Take(':'))) return false;
      if (!Value()) return false;
    } while (Take(','));
    return Take(close);
  }
  bool Value() {
    Blanks();
    switch (Peek()) {
      case '{': ++i_; return Members('}', true);
      case '[': ++i_; return Members(']', false);
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }

  const std::string& s_;
  size_t i_ = 0;
};

// The value of "event" in a line of --json, or "".
std::string EventOf(const std::string& line) {
  const std::string key = "\"event\":\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  return line.substr(begin, line.find('"', begin) - begin);
}

// ---------------------------------------------------------------------------
// The fixture: per-user folders of the test's own, a 72 KB kit, simulators.

class CliEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    std::optional<orgsim::Kit> kit = orgsim::WriteKit(root_ / "kit", kKitKb, false, &error);
    ASSERT_TRUE(kit.has_value()) << error;
    kit_ = *kit;
    // COM names the program may try lead nowhere until a simulator takes one.
    fs::create_directories(root_ / "config/vq3upd/ports");
    for (int n = 1; n <= 9; ++n) {
      fs::create_symlink(root_ / "absent", root_ / ("config/vq3upd/ports/COM" + std::to_string(n)));
    }
  }

  orgsim::Simulator& StartSimulator(const orgsim::Config& config, const std::string& port) {
    sims_.push_back(std::make_unique<orgsim::Simulator>(config));
    orgsim::Simulator& sim = *sims_.back();
    std::string error;
    EXPECT_TRUE(sim.Start(&error)) << error;
    EXPECT_TRUE(sim.LinkAs(port, &error)) << error;
    return sim;
  }

  // The kit's settings with one text replaced everywhere.
  void EditSettings(const std::string& from, const std::string& to) {
    std::string text = ReadFile(kit_.ini_path);
    ASSERT_THAT(text, HasSubstr(from));
    Replace(&text, from, to);
    std::ofstream(kit_.ini_path, std::ios::trunc) << text;
  }

  std::vector<std::string> UpdateArgs(const std::string& port) const {
    return {"--settings", kit_.ini_path, "--port", port};
  }

  std::string StateFile(const std::string& name) const { return root_ / ("state/vq3upd/" + name); }

  bool FlashHoldsImage(const orgsim::Simulator& sim) const {
    const std::vector<uint8_t> flash = sim.Flash();
    return flash.size() >= kit_.image.size() &&
           std::equal(kit_.image.begin(), kit_.image.end(), flash.begin());
  }

  TempDir root_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", root_ / "config"};
  ScopedEnv state_home_{"XDG_STATE_HOME", root_ / "state"};
  orgsim::Kit kit_;
  std::vector<std::unique_ptr<orgsim::Simulator>> sims_;
};

// ---------------------------------------------------------------------------
// One run, one outcome: the exit code and the original's text.

enum class Flash { kUpdated, kUntouched };
enum class Stream { kOut, kErr };

struct OutcomeCase {
  const char* name;
  const char* organizer_port;  // nullptr: no organizer anywhere
  const char* model;           // the organizer's model name
  const char* settings_from;   // a text of the kit's settings replaced, or nullptr
  const char* settings_to;
  const char* port;            // --port
  bool confirm;                // --confirm, answered "n"
  int exit_code;
  Stream stream;
  std::vector<std::string> texts;  // in this order on `stream`; {ROM} and {MAP} the kit's files
  Flash flash;
};

class OutcomeTest : public CliEndToEndTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, ExitCodeAndMessage) {
  const OutcomeCase& c = GetParam();
  if (c.settings_from != nullptr) EditSettings(c.settings_from, c.settings_to);
  orgsim::Simulator* sim = nullptr;
  std::vector<uint8_t> flash_before;
  if (c.organizer_port != nullptr) {
    orgsim::Config config;
    config.model_name = c.model;
    sim = &StartSimulator(config, c.organizer_port);
    flash_before = sim->Flash();
  }
  std::vector<std::string> args = UpdateArgs(c.port);
  if (c.confirm) args.push_back("--confirm");
  const ChildResult r = RunCli(args, c.confirm ? "n\n" : "");

  EXPECT_EQ(r.exit_code, c.exit_code) << Shown(r);
  const std::string& stream = c.stream == Stream::kOut ? r.out : r.err;
  size_t at = 0;
  for (std::string text : c.texts) {
    Replace(&text, "{ROM}", kit_.rom_path);
    Replace(&text, "{MAP}", kit_.map_path);
    const size_t found = stream.find(text, at);
    EXPECT_NE(found, std::string::npos) << "\"" << text << "\" (in this order)\n" << Shown(r);
    if (found != std::string::npos) at = found + text.size();
  }
  if (sim == nullptr) return;
  if (c.flash == Flash::kUpdated) {
    EXPECT_TRUE(FlashHoldsImage(*sim));
  } else {
    EXPECT_EQ(sim->GetSummary().writes, 0u);
    EXPECT_TRUE(sim->Flash() == flash_before);
  }
  // Only an interrupted transfer is remembered.
  EXPECT_FALSE(fs::exists(StateFile("PrevPort")));
}

const OutcomeCase kOutcomeCases[] = {
    {"UpdateByName", "COM7", "TR-150", nullptr, nullptr, "COM7", false, 0, Stream::kOut,
     {"System update", kSuccessText}, Flash::kUpdated},
    {"UpdateByDetectFindsCOM4", "COM4", "TR-150", nullptr, nullptr, "detect", false, 0,
     Stream::kOut, {"System update", kSuccessText}, Flash::kUpdated},
    {"WrongModel", "COM7", "TQ-100M", nullptr, nullptr, "COM7", false, 6, Stream::kErr,
     {"Communication Error!", kWrongDeviceText}, Flash::kUntouched},
    {"WrongModelFoundByDetect", "COM2", "TQ-100M", nullptr, nullptr, "detect", false, 6,
     Stream::kErr, {"Communication Error!", kWrongDeviceText}, Flash::kUntouched},
    // The entries name the system before the one the organizer runs.
    {"NewestSystem", "COM7", "TR-150", "SYSTEM V1.00", "SYSTEM V0.90", "COM7", false, 3,
     Stream::kOut, {"System update", kNewestText}, Flash::kUntouched},
    {"ConfirmationDeclined", "COM7", "TR-150", nullptr, nullptr, "COM7", true, 4, Stream::kOut,
     {"Current Information", "ROM File : {ROM}\nMAP File : {MAP}\nwill be sent."},
     Flash::kUntouched},
    {"NoOrganizerOnTheNamedPort", nullptr, "", nullptr, nullptr, "COM7", false, 7, Stream::kErr,
     {"Communication Error!", kNoConnectionText}, Flash::kUntouched},
    {"NoOrganizerFoundByDetect", nullptr, "", nullptr, nullptr, "detect", false, 7, Stream::kErr,
     {"Communication Error!", kNoConnectionText}, Flash::kUntouched},
    {"BaudRateRefused", "COM7", "TR-150", "BaudRate=38400", "BaudRate=57600", "COM7", false, 5,
     Stream::kErr, {"Invalid baud rate setting!", "Error!", "Check the Setting!!"},
     Flash::kUntouched},
};

INSTANTIATE_TEST_SUITE_P(Cli, OutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An update broken off in the flash step, and its recovery.

TEST_F(CliEndToEndTest, InterruptedInTheFlashStepIsRecoveredByDetectFromTheLoader) {
  // Packets from the host: 1 the patch command, 2 the ready query, 3 - 18
  // the routines, 19 - 154 the eight staged banks (a set-bank call and eight
  // blocks each); the flash step then sends its routine and, for every
  // kilobyte, a block and a call: packet 170 falls in its kilobytes.
  orgsim::Config broken;
  broken.faults.hangup_at_packet = 170;
  orgsim::Simulator& first = StartSimulator(broken, "COM7");
  const ChildResult interrupted = RunCli(UpdateArgs("COM7"));
  EXPECT_EQ(interrupted.exit_code, 8) << Shown(interrupted);
  EXPECT_THAT(interrupted.out, HasSubstr(kFlashStep));
  EXPECT_THAT(interrupted.out, Not(HasSubstr("Verify checksum...")));
  EXPECT_THAT(interrupted.err, HasSubstr(kInterruptedText));
  EXPECT_THAT(first.GetSummary().faults_fired, ::testing::Contains(HasSubstr("170")));
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM7");
  first.Stop();  // its link goes; the organizer after its RESET takes the name

  orgsim::Config in_loader;
  in_loader.start_in_loader = true;
  orgsim::Simulator& second = StartSimulator(in_loader, "COM7");
  const ChildResult recovered = RunCli(UpdateArgs("detect"));
  EXPECT_EQ(recovered.exit_code, 0) << Shown(recovered);
  EXPECT_THAT(recovered.out, HasSubstr(kSuccessText));
  EXPECT_TRUE(FlashHoldsImage(second));
  // The loader got the default files without the system command.
  EXPECT_EQ(second.GetSummary().patch_send, 0u);
  EXPECT_FALSE(fs::exists(StateFile("PrevPort")));
}

// ---------------------------------------------------------------------------
// Ctrl-C once the flash step has begun is the progress dialog's Cancel.

TEST_F(CliEndToEndTest, CtrlCInTheFlashStepEndsInterruptedAndRemembersThePort) {
  orgsim::Simulator& sim = StartSimulator({}, "COM7");
  std::optional<Clock::time_point> first_signal;
  bool second_sent = false;
  const Watcher watch = [&](pid_t pid, const std::string& out, const std::string& err) {
    if (!first_signal && out.find(std::string(kFlashStep) + "\n") != std::string::npos) {
      kill(pid, SIGINT);
      first_signal = Clock::now();
    } else if (first_signal && !second_sent && err.find("Stopping") != std::string::npos) {
      // Impatience while it stops must not lose the recovery state.
      kill(pid, SIGINT);
      second_sent = true;
    }
  };
  const ChildResult r = RunCli(UpdateArgs("COM7"), "", watch);
  ASSERT_TRUE(first_signal.has_value()) << Shown(r);
  EXPECT_TRUE(second_sent) << "the first Ctrl-C is acknowledged at once\n" << Shown(r);
  const double seconds = std::chrono::duration<double>(Clock::now() - *first_signal).count();
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(r.exit_code, 8) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr(kInterruptedText));
  EXPECT_THAT(r.out, Not(HasSubstr("Verify checksum...")));
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM7");
  EXPECT_EQ(sim.GetSummary().checksum_result, "none");
  EXPECT_FALSE(FlashHoldsImage(sim));
}

// ---------------------------------------------------------------------------
// Output modes.

TEST_F(CliEndToEndTest, JsonGivesOneObjectALineAndNothingElse) {
  StartSimulator({}, "COM7");
  std::vector<std::string> args = UpdateArgs("COM7");
  args.push_back("--json");
  const ChildResult r = RunCli(args);
  ASSERT_EQ(r.exit_code, 0) << Shown(r);
  std::vector<std::string> events;
  for (const std::string& line : Lines(r.out)) {
    EXPECT_TRUE(JsonReader(line).WholeObject()) << "not one JSON object: " << line;
    events.push_back(EventOf(line));
  }
  for (const char* event : {"step", "progress", "message", "outcome"}) {
    EXPECT_THAT(events, ::testing::Contains(event));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "outcome");
  EXPECT_THAT(Lines(r.out).back(), HasSubstr("\"exit_code\":0"));
  EXPECT_THAT(r.out, HasSubstr("{\"event\":\"step\",\"text\":\"Program remote flash...\"}\n"));
}

TEST_F(CliEndToEndTest, PipeGetsPlainLinesWithProgressAtEachTenPercent) {
  StartSimulator({}, "COM7");
  const ChildResult r = RunCli(UpdateArgs("COM7"));
  ASSERT_EQ(r.exit_code, 0) << Shown(r);
  EXPECT_EQ(r.out.find_first_of("\r\033"), std::string::npos) << "no redrawn line on a pipe";
  std::vector<int> deciles;
  std::vector<std::string> steps;
  for (const std::string& line : Lines(r.out)) {
    int percent = -1, done = 0, total = 0;
    if (std::sscanf(line.c_str(), "progress %d %% %d / %d KB", &percent, &done, &total) == 3) {
      EXPECT_EQ(total, static_cast<int>(kKitKb)) << line;
      EXPECT_EQ(percent, done * 100 / total) << line;
      deciles.push_back(percent / 10);
    } else if (!line.empty() && line.back() == '.') {
      steps.push_back(line);
    }
  }
  EXPECT_EQ(deciles, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The engine's steps in their order, each once.
  const std::vector<std::string> expected = {"Tune baud rate...", "Unlock...",
                                             "Sending program...", "Sending first 64KB data...",
                                             kFlashStep, "Verify checksum...",
                                             "Modify startup...", "Format databank...", "Finish."};
  size_t at = 0;
  for (const std::string& step : expected) {
    const auto found = std::find(steps.begin() + static_cast<long>(at), steps.end(), step);
    EXPECT_NE(found, steps.end()) << step << " (in this order)\n" << r.out;
    if (found != steps.end()) at = static_cast<size_t>(found - steps.begin()) + 1;
  }
}

}  // namespace
