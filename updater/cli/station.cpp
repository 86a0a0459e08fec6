#include "updater/cli/station.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/modules.h"
#include "platform/outside_text.h"
#include "updater/cli/child_process.h"
#include "updater/cli/json_events.h"
#include "updater/core/outcomes.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/store/member_end.h"
#include "updater/core/store/remembered_ports.h"

namespace vq3cli {
namespace {

// The inside of a port's bar at its widest: with the port, the model, the
// step and the time left the line fits 80 columns.
constexpr size_t kBarWidth = 12;
constexpr int kRedrawMs = 250;
constexpr size_t kKeptErrorBytes = 2048;

// A message's lines as the one line of its port shows them.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

}  // namespace

void TakeMemberEvent(const vq3::Event& event, double now_s, MemberState* m) {
  const std::optional<vq3::EventKind> kind = vq3::KindOf(event);
  if (kind == vq3::EventKind::kOrganizer) {
    m->model = vq3::EventText(event, "model");
  } else if (kind == vq3::EventKind::kStep) {
    m->step = vq3::EventText(event, "text");
    m->sending = true;
    m->clock.Step(vq3::PhaseByName(vq3::EventText(event, "phase")));
  } else if (kind == vq3::EventKind::kProgress) {
    // Before the image's size is known a step's figures say nothing yet.
    if (vq3::EventInt(event, "total_kb", 0) <= 0) return;
    m->kb = vq3::EventInt(event, "done_kb", 0);
    m->total_kb = vq3::EventInt(event, "total_kb", 0);
    m->percent = vq3::EventInt(event, "percent", 0);
    m->clock.Position(m->kb, m->total_kb, now_s);
    m->seconds_left = m->clock.SecondsLeft();
  } else if (kind == vq3::EventKind::kMessage) {
    m->message = OneLine(vq3::EventText(event, "text"));
    const std::string detail = vq3::EventText(event, "detail");
    if (!detail.empty()) m->reason = OneLine(detail.substr(0, detail.find('\n')));
  } else if (kind == vq3::EventKind::kOutcome) {
    m->outcome = vq3::EventText(event, "outcome");
    m->log = vq3::EventPath(event, "log");
    m->exit_code = vq3::EventInt(event, "exit_code", kExitInternal);
    m->ended = true;
  }
}

bool TakeMemberLine(const std::string& line, double now_s, MemberState* m) {
  const std::optional<vq3::Event> event = vq3::ReadEventLine(line);
  if (event) TakeMemberEvent(*event, now_s, m);
  return event.has_value();
}

std::string PortLabel(const std::string& port) {
  if (DisplayWidth(port) <= kPortLabelMax) return port;
  const std::string last = port.substr(port.rfind('/') + 1);
  if (DisplayWidth(last) <= kPortLabelMax) return last;
  // Its end, one column a byte at most, never from within a character.
  size_t from = last.size() - (kPortLabelMax - 3);
  while (from < last.size() && (static_cast<unsigned char>(last[from]) & 0xC0) == 0x80) ++from;
  return "..." + last.substr(from);
}

std::string MemberLine(const MemberState& m, size_t width, size_t port_column) {
  const std::string model = m.model.empty() ? "-" : m.model;
  const std::string who = PadText(PortLabel(m.port), port_column) + " " + PadText(model, 8) + " ";
  if (m.ended) {
    const std::string& why =
        m.exit_code != kExitUpdated && !m.reason.empty() ? m.reason : m.message;
    return FitText(who + PadText(m.outcome, 24) + " " + why, width);
  }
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
  ChildProcess child;
  std::string errors;    // what it wrote to stderr, kept for the summary
  int last_decile = -1;  // plain lines: a member's progress each 10 %
};

std::vector<std::string> ChildArgs(const Options& options, const std::string& port) {
  std::vector<std::string> args = {platform::ProgramDirectory() + "/vq3upd-cli", "--port", port,
                                   "--json", "--station-member"};
  if (!options.settings.empty()) args.insert(args.end(), {"--settings", options.settings});
  if (!options.trace.empty()) args.insert(args.end(), {"--trace", options.trace});
  return args;
}

bool Spawn(const Options& options, Member* m) {
  const std::string why = m->child.Start(ChildArgs(options, m->state.port));
  if (why.empty()) return true;
  m->state.message = "cannot start vq3upd-cli: " + why;
  return false;
}

// The station's own objects in --json carry the ports as asked, joined by
// commas ("COM2,COM5", "all"), where a member's carry its own port.
std::string StationPortTag(const Options& options) {
  std::string tag;
  for (const std::string& port : options.ports) tag += (tag.empty() ? "" : ",") + port;
  return tag;
}

class Display {
 public:
  Display(OutputMode mode, std::vector<Member>& members, std::string tag)
      : writer_(mode, stdout), members_(members), tag_(std::move(tag)) {}

  // An object of the station's own (--json only).
  void Own(const vq3::Event& event) {
    if (!writer_.json()) return;
    std::fputs(vq3::EventLine(vq3::TaggedWithPort(event, tag_)).c_str(), stdout);
    std::fflush(stdout);
  }

  // One line of child `m` as it came.
  void Line(Member& m, const std::string& line, double now_s) {
    const std::optional<vq3::Event> event = vq3::ReadEventLine(line);
    if (!event) {
      // Not an object of the stream (none is expected): kept off stdout,
      // where --json promises only objects.
      ErrorLine(m, line);
      return;
    }
    TakeMemberEvent(*event, now_s, &m.state);
    if (writer_.json()) {
      std::fputs(vq3::EventLine(vq3::TaggedWithPort(*event, m.state.port)).c_str(), stdout);
      std::fflush(stdout);
    } else if (!writer_.Redrawn()) {
      Plain(m, *event);
    }
  }

  // A member that told no outcome of its own (it crashed, was killed, or
  // never started) still gets one, as the station decided it: with --json
  // its "outcome" object, as a member's own would be, else its plain line.
  void EndedUntold(const Member& m) {
    const vq3::Event outcome = vq3::OutcomeEvent(m.state.outcome, m.state.exit_code, m.state.log);
    if (writer_.json()) {
      std::fputs(vq3::EventLine(vq3::TaggedWithPort(outcome, m.state.port)).c_str(), stdout);
      std::fflush(stdout);
    } else if (!writer_.Redrawn()) {
      Emit(m.state.port + "  outcome: " + m.state.outcome);
      std::fflush(stdout);
    }
  }

  // A line a child wrote to stderr: never part of the stream, so with
  // --json it goes to stderr too, tagged with its port.
  void ErrorLine(Member& m, const std::string& line) {
    if (m.errors.size() < kKeptErrorBytes) m.errors += line + "\n";
    if (writer_.mode() == OutputMode::kTerminal) return;  // kept for the summary
    std::fprintf(stderr, "%s  %s\n", m.state.port.c_str(), platform::OutsideText(line).c_str());
  }

  void Notice(const std::string& text) {
    if (writer_.json()) {
      Own(vq3::MessageEvent("warning", kProgramName, text, ""));
      return;
    }
    Clear();
    writer_.Lines(stderr, text);
    Redraw(true);
  }

  // On a terminal: every port's line, in place, at most every kRedrawMs.
  void Redraw(bool now) {
    if (writer_.mode() != OutputMode::kTerminal) return;
    if (!writer_.Redrawn()) {
      Clear();  // plain lines from here on
      return;
    }
    const auto t = std::chrono::steady_clock::now();
    if (!now && drawn_ > 0 && t - last_ < std::chrono::milliseconds(kRedrawMs)) return;
    last_ = t;
    std::string text = drawn_ > 0 ? "\033[" + std::to_string(drawn_) + "A" : "";
    const size_t width = writer_.Width();
    size_t port_column = 7;
    for (const Member& m : members_)
      port_column = std::max(port_column, DisplayWidth(PortLabel(m.state.port)));
    for (const Member& m : members_) {
      text.append(TerminalWriter::kRedraw)
          .append(MemberLine(m.state, width, port_column))
          .append("\n");
    }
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

  void Plain(Member& m, const vq3::Event& object) {
    const std::optional<vq3::EventKind> event = vq3::KindOf(object);
    const std::string port = m.state.port + "  ";
    if (event == vq3::EventKind::kStep) {
      Emit(port + vq3::EventText(object, "text"));
    } else if (event == vq3::EventKind::kProgress) {
      // A member tells every whole percent; a line each 10 % is enough here.
      if (m.state.total_kb <= 0 || m.state.percent / 10 == m.last_decile) return;
      m.last_decile = m.state.percent / 10;
      char figures[64];
      std::snprintf(figures, sizeof figures, "progress %3d %%  %d / %d KB", m.state.percent,
                    m.state.kb, m.state.total_kb);
      Emit(port + figures);
    } else if (event == vq3::EventKind::kOrganizer) {
      Emit(port + "model " + (m.state.model.empty() ? "-" : m.state.model));
    } else if (event == vq3::EventKind::kMessage) {
      // The front end's own notices as they were: their text alone.
      const std::string caption = vq3::EventText(object, "caption");
      std::string shown = caption == kProgramName ? "" : caption + ": ";
      shown += vq3::EventText(object, "text");
      const std::string detail = vq3::EventText(object, "detail");
      if (!detail.empty()) shown += " (" + detail + ")";
      Emit(port + OneLine(shown));  // each line of the display names its port
    } else if (event == vq3::EventKind::kOutcome) {
      Emit(port + "outcome: " + m.state.outcome);
    }
    std::fflush(stdout);
  }

  // One plain line; on a narrow terminal broken at blanks to fit. Its
  // parts came from the members' objects: outside text, one line each.
  void Emit(const std::string& raw) { writer_.Lines(stdout, platform::OutsideText(raw)); }

  TerminalWriter writer_;
  std::vector<Member>& members_;
  std::string tag_;
  int drawn_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// The remembered ports among the station's.
std::vector<vq3::RememberedPort> RememberedAmong(const std::vector<Member>& members,
                                                 vq3::StoreWarnings* warnings) {
  std::vector<vq3::RememberedPort> among;
  for (const vq3::RememberedPort& entry : vq3::ReadRememberedPorts(warnings)) {
    for (const Member& m : members) {
      if (vq3::RememberedName(m.state.port) == entry.port) {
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
// killed): the core decides what it means for its organizer.
void EndedSilently(Member& m, pid_t pid, int status, int64_t started) {
  const vq3::SilentEnd end =
      vq3::DecideSilentEnd({.port = m.state.port,
                            .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                            .sending = m.state.sending,
                            .log = m.state.log,
                            .pid = pid,
                            .started = started});
  m.state.ended = true;
  m.state.outcome = end.outcome;
  m.state.log = end.log;
  m.state.exit_code = end.in_loader ? kExitInterrupted : kExitInternal;
  if (end.in_loader) m.state.message = end.message;
}

void Reap(Member& m, int64_t started) {
  const pid_t pid = m.child.pid();
  const int status = m.child.Reap();
  if (!m.state.ended) EndedSilently(m, pid, status, started);
}

// The station's outcome in --json: the worst member's, with every member's.
vq3::Event StationOutcome(const std::vector<Member>& members, int worst,
                          const std::vector<vq3::RememberedPort>& kept) {
  std::string name = worst == kExitUpdated ? vq3::OutcomeName(vq3::Outcome::kUpdated) : "";
  std::vector<vq3::MemberOutcome> outcomes;
  for (const Member& m : members) {
    const MemberState& s = m.state;
    if (name.empty() && s.exit_code == worst) name = s.outcome;
    outcomes.push_back({s.port, s.outcome, s.exit_code, s.log});
  }
  if (name.empty()) name = vq3::OutcomeName(vq3::Outcome::kNoConnection);  // no member at all
  std::vector<std::string> kept_ports;
  for (const vq3::RememberedPort& e : kept) kept_ports.push_back(e.port);
  return vq3::StationOutcomeEvent(name, worst, outcomes, kept_ports);
}

// The summary's port column: COM1 to COM256 fit it.
constexpr size_t kPortColumn = 8;

// The folder, with its trailing '/', that holds every member's log; "" when
// no member has a log or two logs lie in different folders.
std::string SharedLogFolder(const std::vector<Member>& members) {
  std::string folder;
  for (const Member& m : members) {
    if (m.state.log.empty()) continue;
    const size_t slash = m.state.log.rfind('/');
    if (slash == std::string::npos) return "";
    const std::string own = m.state.log.substr(0, slash + 1);
    if (!folder.empty() && own != folder) return "";
    folder = own;
  }
  return folder;
}

void Summary(OutputMode mode, Display& display, const std::vector<Member>& members, int worst) {
  const std::vector<vq3::RememberedPort> kept = RememberedAmong(members, nullptr);
  if (mode == OutputMode::kJson) {
    display.Own(StationOutcome(members, worst, kept));
    return;
  }
  // Each row fits 80 columns with a COM name: the logs' shared folder is
  // named once below, each row names its log's file; a port named by a long
  // path has a line of its own above its row.
  const std::string folder = SharedLogFolder(members);
  std::fprintf(stdout, "\nStation summary:\n");
  for (const Member& m : members) {
    const MemberState& s = m.state;
    const std::string log = s.log.empty()    ? "(no log)"
                            : folder.empty() ? platform::OutsideText(s.log)
                                             : platform::OutsideText(s.log.substr(folder.size()));
    const std::string port = platform::OutsideText(s.port);
    if (port.size() > kPortColumn) std::fprintf(stdout, "  %s\n", port.c_str());
    std::fprintf(stdout, "  %-*s %-24s exit %-3d %s\n", static_cast<int>(kPortColumn),
                 port.size() > kPortColumn ? "" : port.c_str(),
                 platform::OutsideText(s.outcome).c_str(), s.exit_code, log.c_str());
    if (s.exit_code != kExitUpdated && !s.reason.empty()) {
      std::fprintf(stdout, "           %s\n", platform::OutsideText(s.reason).c_str());
    }
    if (mode == OutputMode::kTerminal && !m.errors.empty() && s.exit_code == kExitInternal) {
      std::fprintf(stderr, "%s", platform::OutsideLines(m.errors).c_str());
    }
  }
  if (!folder.empty()) std::fprintf(stdout, "Logs in %s\n", platform::OutsideText(folder).c_str());
  if (!kept.empty()) {
    std::fprintf(stdout,
                 "Interrupted, remembered: %s. Press RESET on each, then update those ports "
                 "again by name (or with detect, one at a time).\n",
                 PortNames(kept).c_str());
  }
  std::fflush(stdout);
}

// A station of no ports ("all" and none opens).
int NoPortOpens(OutputMode mode, Display& display, const std::vector<Member>& members) {
  if (mode == OutputMode::kJson) {
    display.Own(vq3::MessageEvent("warning", kProgramName, "no COM port opens", ""));
    display.Own(StationOutcome(members, kExitNoConnection, {}));
  } else {
    std::fputs("vq3upd-cli: no COM port opens\n", stderr);
  }
  return kExitNoConnection;
}

// Starts a child for each member; one that does not start ends at once.
void StartMembers(const Options& options, std::vector<Member>& members, Display& display) {
  for (Member& m : members) {
    if (Spawn(options, &m)) continue;
    m.state.ended = true;
    m.state.exit_code = kExitInternal;
    m.state.outcome = "not started";
    display.EndedUntold(m);
  }
}

// The station's notices before its members start: store warnings, and the
// ports an earlier update left remembered.
void NoticeRemembered(std::vector<Member>& members, Display& display) {
  vq3::StoreWarnings warnings;
  const std::vector<vq3::RememberedPort> kept = RememberedAmong(members, &warnings);
  for (const std::string& text : warnings) display.Notice(text);
  if (kept.empty()) return;
  display.Notice("Interrupted in an earlier update: " + PortNames(kept) +
                 " (an organizer waiting in its loader there is updated with the default files).");
}

// Waits up to kRedrawMs for what the members write and takes it; a member
// whose streams both ended is reaped. False once every member has ended.
bool TakeMemberOutput(std::vector<Member>& members, Display& display, int64_t started,
                      double now_s) {
  std::vector<pollfd> fds;
  std::vector<std::pair<Member*, ChildProcess::Stream>> owners;
  for (Member& m : members) {
    for (const ChildProcess::Stream stream : {ChildProcess::kOut, ChildProcess::kErr}) {
      if (m.child.fd(stream) < 0) continue;
      fds.push_back({m.child.fd(stream), POLLIN, 0});
      owners.push_back({&m, stream});
    }
  }
  if (fds.empty()) return false;
  poll(fds.data(), fds.size(), kRedrawMs);
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    Member* m = owners[i].first;  // not a structured binding: lambdas capture it
    const ChildProcess::Stream stream = owners[i].second;
    if (stream == ChildProcess::kErr) {
      m->child.Drain(stream, [&](const std::string& l) { display.ErrorLine(*m, l); });
    } else {
      m->child.Drain(stream, [&](const std::string& l) { display.Line(*m, l, now_s); });
    }
    if (m->child.Drained() && m->child.Running()) {
      const bool told = m->state.ended;
      Reap(*m, started);
      if (!told) display.EndedUntold(*m);
    }
  }
  return true;
}

}  // namespace

int RunStation(const Options& options, const std::vector<std::string>& ports, OutputMode mode,
               const volatile sig_atomic_t& stop_requests) {
  std::vector<Member> members(ports.size());
  Display display(mode, members, StationPortTag(options));
  for (size_t i = 0; i < ports.size(); ++i) members[i].state.port = ports[i];
  const vq3::SettingsLocation settings =
      vq3::LocateSettings(options.settings, platform::ProgramDirectory());
  display.Own(vq3::StartEvent(kProgramName, StationPortTag(options), settings.path));
  if (ports.empty()) return NoPortOpens(mode, display, members);
  NoticeRemembered(members, display);
  const auto started = static_cast<int64_t>(std::time(nullptr));
  StartMembers(options, members, display);
  const auto start = std::chrono::steady_clock::now();
  int forwarded = 0;
  display.Redraw(true);
  for (bool running = true; running; display.Redraw(false)) {
    if (stop_requests != forwarded) {
      forwarded = stop_requests;
      for (const Member& m : members) m.child.Signal(SIGINT);
      display.Notice("Stopping every organizer at its next step...");
    }
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start;
    running = TakeMemberOutput(members, display, started, since.count());
  }
  int worst = kExitUpdated;
  for (const Member& m : members) worst = WorstExitCode(worst, m.state.exit_code);
  display.Redraw(true);
  Summary(mode, display, members, worst);
  return worst;
}

}  // namespace vq3cli
