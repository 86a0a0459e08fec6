// The JSON lines of vq3upd-cli: any text written is one line that reads back
// as written (a byte that is not UTF-8 as U+FFFD), and a station takes any
// line a member writes without harm, showing it in the width it is given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "updater/cli/json_events.h"
#include "updater/cli/progress_line.h"
#include "updater/cli/station.h"

// A member's line is short; longer inputs teach nothing more and cost the
// run its time.
constexpr size_t kLongestLine = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), std::min(size, kLongestLine));
  const std::string line = vq3::EventLine(vq3::StepEvent(bytes));
  if (line.find('\n') != line.size() - 1) std::abort();
  const std::optional<vq3::Event> read = vq3::ReadEventLine(line.substr(0, line.size() - 1));
  if (!read || vq3::EventText(*read, "event") != "step") std::abort();
  if (vq3::EventLine(*read) != line) std::abort();

  // Any bytes as a line, and any text inside the objects a member writes.
  vq3cli::MemberState member;
  member.port = "COM3";
  // Any bytes may be refused as no object of the stream: what is checked is
  // the member's state, whether a line was taken or not.
  (void)vq3cli::TakeMemberLine(bytes, 1.0, &member);
  (void)vq3cli::TakeMemberLine(line, 1.0, &member);
  if (vq3cli::DisplayWidth(vq3cli::MemberLine(member, 60)) > 60) std::abort();
  (void)vq3cli::TakeMemberLine(vq3::EventLine(vq3::OutcomeEvent(bytes, 8, bytes)), 2.0, &member);
  if (!member.ended || vq3cli::DisplayWidth(vq3cli::MemberLine(member, 60)) > 60) std::abort();
  return 0;
}
