// A member of a station run (a vq3upd-cli child updating one port) that
// ended without telling its outcome: it crashed, was killed, or exited
// early. What that means for its organizer is the core's decision, beside
// the remembered ports it rests on; the station only reports it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vq3 {

// What the station knows of the member when it ends.
struct SilentMember {
  std::string port;
  int signal = 0;        // the signal that ended it; 0 when it exited
  bool sending = false;  // a step of the transfer was seen
  std::string log;       // the log it named; "" when it named none
  pid_t pid = -1;        // its log is found by its process id
  int64_t started = 0;   // when the station started it (seconds since 1970)
};

struct SilentEnd {
  std::string outcome;  // "ended by signal 9", "ended without an outcome"
  std::string log;      // its update's log, found when it named none
  // The organizer may wait in its loader: its port stays remembered.
  bool in_loader = false;
  std::string message;  // what the station shows beside it; "" when not in its loader
};

// A member remembers its port, with its log, before the organizer is sent
// into its loader: such an entry (or a step of the transfer seen) means the
// organizer may wait there. The port is remembered once more should the
// member have failed to.
SilentEnd DecideSilentEnd(const SilentMember& member);

}  // namespace vq3
