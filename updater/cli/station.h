// A station run: one vq3upd-cli child per port, all at once (the libraries
// hold one connection per process), their JSON lines gathered into one
// display, Ctrl-C passed on to every child, and a closing summary.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/cli/progress_line.h"
#include "updater/cli/terminal_ui.h"

namespace vq3cli {

// `stop_requests` counts the stop signals the parent took; each new one is
// sent on to every child still running. Returns the worst exit code; with
// no ports at all, no connection.
int RunStation(const Options& options, const std::vector<std::string>& ports, OutputMode mode,
               const volatile sig_atomic_t& stop_requests);

// What the display knows of one child, from its JSON lines.
struct MemberState {
  std::string port;
  std::string model;
  std::string step;
  int kb = 0, total_kb = 0, percent = -1;
  TransferClock clock;  // on the station's clock
  double seconds_left = -1;
  bool sending = false;  // a step of the transfer was seen
  bool ended = false;
  std::string outcome, log, message;
  // The sentence of the last box that had one: why the port failed ("COM3
  // (/dev/ttyUSB0): permission denied. ..."), where "no connection" alone
  // would say the same of a busy, a denied and an absent port.
  std::string reason;
  int exit_code = -1;
};

// Takes one object of a child into `state`; `now_s` is the station's clock.
void TakeMemberEvent(const vq3::Event& event, double now_s, MemberState* state);
// The same for one line as it came; false when it is no object of the stream.
[[nodiscard]] bool TakeMemberLine(const std::string& line, double now_s, MemberState* state);
// How a port is named on its redrawn line: a COM name or a short path as it
// is; a long device path by its last part, and when that is still longer
// than kPortLabelMax, by the end of it, where adapters' names differ.
inline constexpr size_t kPortLabelMax = 24;
std::string PortLabel(const std::string& port);
// The redrawn line of one port, at most `width` columns (display columns),
// its label padded to `port_column` (the widest label among the station's).
std::string MemberLine(const MemberState& state, size_t width, size_t port_column = 7);

}  // namespace vq3cli
