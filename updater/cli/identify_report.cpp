#include "updater/cli/identify_report.h"

#include <string>

#include "platform/outside_text.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/json_events.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/user_interface.h"

namespace vq3cli {
namespace {

// --json: what was found, the headline as a message, the outcome last.
void PrintJson(FILE* out, const vq3::Identification& id, int exit_code) {
  const vq3::IdentifyRow& row = vq3::Describe(id.result);
  std::string lines;
  if (const std::optional<vq3::Event> found = vq3::IdentifyEvent(id)) {
    lines += vq3::EventLine(*found);
  }
  lines += vq3::EventLine(
      vq3::MessageEvent(vq3::MessageSeverity(row.style), row.caption, row.headline, id.detail));
  lines += vq3::EventLine(vq3::OutcomeEvent(row.name, exit_code, ""));
  std::fputs(lines.c_str(), out);
  std::fflush(out);
}

}  // namespace

int IdentifyExitCode(vq3::IdentifyResult result) {
  return ExitOf(vq3::ForetoldOutcome(result));
}

void PrintIdentification(FILE* out, FILE* err, bool json, const vq3::Identification& id,
                         int exit_code) {
  if (json) {
    PrintJson(out, id, exit_code);
    return;
  }
  // Each line as one line: the organizer chose these texts, not this program.
  const auto line = [out](const char* label, const std::string& text) {
    std::fprintf(out, "%s%s\n", label, platform::OutsideText(text).c_str());
  };
  if (!id.port.empty()) line("port:          ", id.port);
  if (!id.model.empty() || !id.system1.empty()) {
    line("model:         ", id.model);
    line("system line 1: ", id.system1);
    line("system line 2: ", id.system2);
  }
  if (!id.rom.empty()) {
    line("ROM file:      ", id.rom);
    line("map file:      ", id.map);
    // A download cut short shows here, before anything is written.
    std::fprintf(out, "%s\n", platform::OutsideLines(vq3::DescribeRomImage(id.rom)).c_str());
  }
  const bool found =
      id.result == vq3::IdentifyResult::kUpdateApplies || id.result == vq3::IdentifyResult::kNewest;
  FILE* verdict = found ? out : err;
  std::fflush(out);  // the report before a failure, also when both go to one terminal
  std::fprintf(verdict, "%s\n", vq3::Describe(id.result).headline);
  // The detail may end in a line feed (why a port did not open, as the
  // link traced it): the bracket closes on its last line, not on one of its own.
  std::string detail = id.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (!detail.empty()) std::fprintf(verdict, "(%s)\n", platform::OutsideLines(detail).c_str());
  std::fflush(verdict);
}

}  // namespace vq3cli
