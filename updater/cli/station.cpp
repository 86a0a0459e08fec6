#include "updater/cli/station.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/modules.h"
#include "updater/core/remembered_ports.h"
#include "updater/core/update_log.h"

extern char** environ;

namespace vq3cli {
namespace {

// The inside of a port's bar at its widest: with the port, the model, the
// step and the time left the line fits 80 columns.
constexpr size_t kBarWidth = 12;
constexpr int kRedrawMs = 250;
constexpr size_t kKeptErrorBytes = 2048;

// The value of "key" in one of our own flat JSON lines: a string unescaped,
// or a number as written; "" when absent.
std::string Field(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const size_t at = line.find(name);
  if (at == std::string::npos) return "";
  size_t i = at + name.size();
  std::string value;
  if (i < line.size() && line[i] != '"') {
    while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
    return value;
  }
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      value += line[i];
      continue;
    }
    const char e = line[++i];
    if (e == 'n') {
      value += ' ';
    } else if (e == 'u' && i + 4 < line.size()) {
      value += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
    } else if (e != 'r' && e != 't') {
      value += e;
    }
  }
  return value;
}

int Number(const std::string& line, const std::string& key, int otherwise) {
  const std::string text = Field(line, key);
  return text.empty() ? otherwise : std::atoi(text.c_str());
}

}  // namespace

void TakeMemberLine(const std::string& line, double now_s, MemberState* m) {
  const std::string event = Field(line, "event");
  if (event == "organizer") {
    m->model = Field(line, "model");
  } else if (event == "step") {
    m->step = Field(line, "text");
    m->sending = true;
    m->clock.Step(m->step);
  } else if (event == "progress") {
    m->kb = Number(line, "kb", 0);
    m->total_kb = Number(line, "total_kb", 0);
    m->percent = Number(line, "percent", 0);
    m->clock.Position(m->kb, m->total_kb, now_s);
    m->seconds_left = m->clock.SecondsLeft();
  } else if (event == "message" || event == "startup-failure") {
    m->message = Field(line, "text");
  } else if (event == "outcome") {
    m->outcome = Field(line, "outcome");
    m->log = Field(line, "log");
    m->exit_code = Number(line, "exit_code", kExitInternal);
    m->ended = true;
  }
}

std::string MemberLine(const MemberState& m, size_t width) {
  const std::string model = m.model.empty() ? "-" : m.model;
  const std::string who = PadText(m.port, 7) + " " + PadText(model, 8) + " ";
  if (m.ended) return FitText(who + PadText(m.outcome, 24) + " " + m.message, width);
  ProgressParts parts;
  parts.text = who + PadText(m.step.empty() ? "Connecting..." : m.step, 26);
  parts.percent = m.percent;
  parts.bar_columns = kBarWidth;
  if (m.seconds_left >= 0) parts.left = Duration(m.seconds_left) + " left";
  return FitProgressLine(parts, width);
}

namespace {

struct Member {
  MemberState state;
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string pending, err_pending, errors;
};

std::vector<std::string> ChildArgs(const Options& options, const std::string& port) {
  std::vector<std::string> args = {platform::ProgramDirectory() + "/vq3upd-cli", "--port", port,
                                   "--json", "--station-member"};
  if (!options.settings.empty()) args.insert(args.end(), {"--settings", options.settings});
  if (!options.trace.empty()) args.insert(args.end(), {"--trace", options.trace});
  return args;
}

// The child runs in a process group of its own, so a Ctrl-C on the terminal
// reaches it once, through the station, rather than twice.
bool Spawn(const Options& options, Member* m) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::vector<std::string> args = ChildArgs(options, m->state.port);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m->pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    m->pid = -1;
    m->state.message = std::string("cannot start vq3upd-cli: ") + std::strerror(spawned);
    return false;
  }
  m->out = out[0];
  m->err = err[0];
  return true;
}

class Display {
 public:
  Display(OutputMode mode, std::vector<Member>& members) : mode_(mode), members_(members) {
    if (mode_ == OutputMode::kTerminal) columns_ = TerminalColumns(STDOUT_FILENO);
  }

  // One line of child `m` as it came.
  void Line(Member& m, const std::string& line, double now_s) {
    TakeMemberLine(line, now_s, &m.state);
    if (mode_ == OutputMode::kJson) {
      // Tagged with its port: the child's own object, "port" first.
      std::string tagged = "{\"port\":" + JsonString(m.state.port);
      tagged += line.size() > 2 && line[0] == '{' ? "," + line.substr(1)
                                                  : ",\"event\":\"text\",\"text\":" + JsonString(line) + "}";
      std::fprintf(stdout, "%s\n", tagged.c_str());
      std::fflush(stdout);
    } else if (mode_ == OutputMode::kPlain || Narrow()) {
      Plain(m, line);
    }
  }

  void ErrorLine(Member& m, const std::string& line) {
    if (m.errors.size() < kKeptErrorBytes) m.errors += line + "\n";
    if (mode_ == OutputMode::kTerminal) return;  // kept for the summary
    if (mode_ == OutputMode::kJson) {
      std::fprintf(stdout, "{\"port\":%s,\"event\":\"stderr\",\"text\":%s}\n",
                   JsonString(m.state.port).c_str(), JsonString(line).c_str());
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "%s  %s\n", m.state.port.c_str(), line.c_str());
    }
  }

  void Notice(const std::string& text) {
    if (mode_ == OutputMode::kJson) {
      std::fprintf(stdout, "{\"event\":\"notice\",\"text\":%s}\n", JsonString(text).c_str());
      std::fflush(stdout);
      return;
    }
    Clear();
    std::fprintf(stderr, "%s\n", text.c_str());
    Redraw(true);
  }

  // On a terminal: every port's line, in place, at most every kRedrawMs.
  void Redraw(bool now) {
    if (mode_ != OutputMode::kTerminal) return;
    if (Narrow()) {
      Clear();  // plain lines from here on
      return;
    }
    const auto t = std::chrono::steady_clock::now();
    if (!now && drawn_ > 0 && t - last_ < std::chrono::milliseconds(kRedrawMs)) return;
    last_ = t;
    std::string text = drawn_ > 0 ? "\033[" + std::to_string(drawn_) + "A" : "";
    const size_t width = UsableColumns(Columns());
    for (const Member& m : members_) text += "\r\033[K" + MemberLine(m.state, width) + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    drawn_ = static_cast<int>(members_.size());
  }

 private:
  void Clear() {
    if (drawn_ == 0) return;
    std::fprintf(stdout, "\033[%dA\033[J", drawn_);
    drawn_ = 0;
  }

  // The terminal's columns, read again after a resize.
  size_t Columns() {
    if (TakeTerminalResize()) columns_ = TerminalColumns(STDOUT_FILENO);
    return columns_ == 0 ? kDefaultColumns : columns_;
  }
  bool Narrow() { return mode_ == OutputMode::kTerminal && Columns() < kNarrowestRedrawn; }

  void Plain(const Member& m, const std::string& line) {
    const std::string event = Field(line, "event");
    const std::string port = m.state.port + "  ";
    if (event == "step" || event == "notice") {
      Emit(port + Field(line, "text"));
    } else if (event == "progress") {
      char figures[64];
      std::snprintf(figures, sizeof figures, "progress %3d %%  %d / %d KB", m.state.percent,
                    m.state.kb, m.state.total_kb);
      Emit(port + figures);
    } else if (event == "organizer") {
      Emit(port + "model " + (m.state.model.empty() ? "-" : m.state.model));
    } else if (event == "message" || event == "startup-failure") {
      std::string shown = Field(line, "caption") + ": " + Field(line, "text");
      const std::string detail = Field(line, "detail");
      if (!detail.empty()) shown += " (" + detail + ")";
      Emit(port + shown);
    } else if (event == "outcome") {
      Emit(port + "outcome: " + m.state.outcome);
    } else if (event.empty()) {
      Emit(port + line);
    }
    std::fflush(stdout);
  }

  // One plain line; on a narrow terminal broken at blanks to fit.
  void Emit(const std::string& text) {
    if (mode_ != OutputMode::kTerminal) {
      std::fprintf(stdout, "%s\n", text.c_str());
      return;
    }
    for (const std::string& part : WrapText(text, UsableColumns(Columns()))) {
      std::fprintf(stdout, "%s\n", part.c_str());
    }
  }

  OutputMode mode_;
  std::vector<Member>& members_;
  size_t columns_ = 0;
  int drawn_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// Takes what a pipe holds; each whole line goes to `take`. False at its end.
template <typename Take>
bool Drain(int fd, std::string* pending, Take take) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    if (!pending->empty()) take(*pending);
    pending->clear();
    return false;
  }
  pending->append(buffer, static_cast<size_t>(n));
  for (size_t end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
    const std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    take(line);
  }
  return true;
}

// The remembered ports among the station's.
std::vector<vq3::RememberedPort> RememberedAmong(const std::vector<Member>& members,
                                                 vq3::StoreWarnings* warnings) {
  std::vector<vq3::RememberedPort> among;
  for (const vq3::RememberedPort& entry : vq3::ReadRememberedPorts(warnings)) {
    for (const Member& m : members) {
      if (m.state.port == entry.port) {
        among.push_back(entry);
        break;
      }
    }
  }
  return among;
}

std::string PortNames(const std::vector<vq3::RememberedPort>& entries) {
  std::string names;
  for (const vq3::RememberedPort& e : entries) names += (names.empty() ? "" : ", ") + e.port;
  return names;
}

// A child that ended without telling its outcome (it crashed or was
// killed). Its log is found by its process id. A child remembers its port,
// with its log, before the organizer is sent into its loader: such an entry
// (or a step of the transfer seen) means the organizer may wait there. The
// station remembers the port once more should the child have failed to.
void EndedSilently(Member& m, int status, int64_t started) {
  m.state.ended = true;
  m.state.outcome = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                        : "ended without an outcome";
  if (m.state.log.empty()) m.state.log = vq3::FindLogOfProcess(m.pid, started);
  const std::optional<vq3::RememberedPort> entry = vq3::FindRememberedPort(m.state.port);
  const bool in_loader =
      m.state.sending || (entry && !m.state.log.empty() && entry->log == m.state.log);
  m.state.exit_code = in_loader ? kExitInterrupted : kExitInternal;
  if (!in_loader) return;
  std::string error;
  const bool kept =
      entry.has_value() ||
      vq3::RememberPort({m.state.port, static_cast<int64_t>(std::time(nullptr)), m.state.log},
                        &error);
  m.state.message = kept ? "port remembered; RESET the organizer, then update it again"
                         : "the port could not be remembered (" + error + ")";
}

void Reap(Member& m, int64_t started) {
  int status = 0;
  while (waitpid(m.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!m.state.ended) EndedSilently(m, status, started);
  m.pid = -1;
}

void Summary(OutputMode mode, const std::vector<Member>& members, int worst) {
  const std::vector<vq3::RememberedPort> kept = RememberedAmong(members, nullptr);
  if (mode == OutputMode::kJson) {
    std::string line = "{\"event\":\"station-summary\",\"ports\":[";
    for (size_t i = 0; i < members.size(); ++i) {
      const MemberState& s = members[i].state;
      if (i > 0) line += ',';
      line.append("{\"port\":").append(JsonString(s.port));
      line.append(",\"outcome\":").append(JsonString(s.outcome));
      line.append(",\"exit_code\":").append(std::to_string(s.exit_code));
      line.append(",\"log\":").append(JsonString(s.log)).append("}");
    }
    line += "],\"kept_ports\":[";
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) line += ',';
      line += JsonString(kept[i].port);
    }
    line += "],\"exit_code\":" + std::to_string(worst) + "}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  std::fprintf(stdout, "\nStation summary:\n");
  for (const Member& m : members) {
    const MemberState& s = m.state;
    std::fprintf(stdout, "  %-8s %-24s exit %-3d %s\n", s.port.c_str(), s.outcome.c_str(), s.exit_code,
                 s.log.empty() ? "(no log)" : s.log.c_str());
    if (mode == OutputMode::kTerminal && !m.errors.empty() && s.exit_code == kExitInternal) {
      std::fprintf(stderr, "%s", m.errors.c_str());
    }
  }
  if (!kept.empty()) {
    std::fprintf(stdout,
                 "Interrupted, remembered: %s. Press RESET on each, then update those ports "
                 "again by name (or with detect, one at a time).\n",
                 PortNames(kept).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int RunStation(const Options& options, const std::vector<std::string>& ports, OutputMode mode,
               const volatile sig_atomic_t& stop_requests) {
  std::vector<Member> members(ports.size());
  Display display(mode, members);
  for (size_t i = 0; i < ports.size(); ++i) members[i].state.port = ports[i];
  vq3::StoreWarnings warnings;
  const std::vector<vq3::RememberedPort> kept = RememberedAmong(members, &warnings);
  for (const std::string& text : warnings) display.Notice(text);
  if (!kept.empty()) {
    display.Notice(
        "Interrupted in an earlier update: " + PortNames(kept) +
        " (an organizer waiting in its loader there is updated with the default files).");
  }
  const auto started = static_cast<int64_t>(std::time(nullptr));
  for (size_t i = 0; i < ports.size(); ++i) {
    if (!Spawn(options, &members[i])) {
      members[i].state.ended = true;
      members[i].state.exit_code = kExitInternal;
      members[i].state.outcome = "not started";
    }
  }
  const auto start = std::chrono::steady_clock::now();
  int forwarded = 0;
  display.Redraw(true);
  for (;;) {
    if (stop_requests != forwarded) {
      forwarded = stop_requests;
      for (const Member& m : members) {
        if (m.pid > 0) kill(m.pid, SIGINT);
      }
      display.Notice("Stopping every organizer at its next step...");
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<Member*, bool>> owners;  // member, stderr
    for (Member& m : members) {
      if (m.out >= 0) fds.push_back({m.out, POLLIN, 0}), owners.push_back({&m, false});
      if (m.err >= 0) fds.push_back({m.err, POLLIN, 0}), owners.push_back({&m, true});
    }
    if (fds.empty()) break;
    poll(fds.data(), fds.size(), kRedrawMs);
    const double now_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Member& m = *owners[i].first;
      const bool is_err = owners[i].second;
      int& fd = is_err ? m.err : m.out;
      const bool open = is_err ? Drain(fd, &m.err_pending, [&](const std::string& l) { display.ErrorLine(m, l); })
                               : Drain(fd, &m.pending, [&](const std::string& l) { display.Line(m, l, now_s); });
      if (!open) {
        close(fd);
        fd = -1;
      }
      if (m.out < 0 && m.err < 0 && m.pid > 0) Reap(m, started);
    }
    display.Redraw(false);
  }
  int worst = kExitUpdated;
  for (const Member& m : members) worst = WorstExitCode(worst, m.state.exit_code);
  display.Redraw(true);
  Summary(mode, members, worst);
  return worst;
}

}  // namespace vq3cli
