#include "updater/cli/identify_report.h"

#include <string>

#include "updater/cli/cli_options.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/json_events.h"
#include "updater/core/rom_image_size.h"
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
  if (!id.port.empty()) std::fprintf(out, "port:          %s\n", id.port.c_str());
  if (!id.model.empty() || !id.system1.empty()) {
    std::fprintf(out, "model:         %s\n", id.model.c_str());
    std::fprintf(out, "system line 1: %s\n", id.system1.c_str());
    std::fprintf(out, "system line 2: %s\n", id.system2.c_str());
  }
  if (!id.rom.empty()) {
    std::fprintf(out, "ROM file:      %s\n", id.rom.c_str());
    std::fprintf(out, "map file:      %s\n", id.map.c_str());
    // A download cut short shows here, before anything is written.
    std::fprintf(out, "%s\n", vq3::DescribeRomImage(id.rom).c_str());
  }
  const bool found =
      id.result == vq3::IdentifyResult::kUpdateApplies || id.result == vq3::IdentifyResult::kNewest;
  FILE* verdict = found ? out : err;
  std::fflush(out);  // the report before a failure, also when both go to one terminal
  std::fprintf(verdict, "%s\n", vq3::Describe(id.result).headline);
  if (!id.detail.empty()) std::fprintf(verdict, "(%s)\n", id.detail.c_str());
  std::fflush(verdict);
}

}  // namespace vq3cli
