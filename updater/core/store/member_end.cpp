/*
 * Decides what a silently ended station member leaves behind: its outcome text and its log, found
 * by process id and start time when it named none. It also decides whether the organizer may wait
 * in its loader, and if so remembers the port when no entry exists.
 */
#include "updater/core/store/member_end.h"

#include <ctime>
#include <optional>

#include "updater/core/store/remembered_ports.h"
#include "updater/core/store/update_log.h"

namespace vq3 {

SilentEnd DecideSilentEnd(const SilentMember& member) {
  SilentEnd end;
  end.outcome = member.signal != 0 ? "ended by signal " + std::to_string(member.signal)
                                   : "ended without an outcome";
  end.log = !member.log.empty() ? member.log : FindLogOfProcess(member.pid, member.started);
  const std::optional<RememberedPort> entry = FindRememberedPort(member.port);
  // An entry counts only when its log is this member's, so another update's entry for the port
  // does not mark it; an empty log never matches.
  end.in_loader = member.sending || (entry && !end.log.empty() && entry->log == end.log);
  if (!end.in_loader) return end;
  const platform::Status kept =
      entry ? platform::Succeeded()
            : RememberPort({member.port, static_cast<int64_t>(std::time(nullptr)), end.log});
  end.message = kept ? "port remembered; RESET the organizer, then update it again"
                     : "the port could not be remembered (" + kept.error() + ")";
  return end;
}

}  // namespace vq3
