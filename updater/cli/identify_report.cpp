#include "updater/cli/identify_report.h"

#include <string>

#include "updater/cli/cli_options.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/rom_image_size.h"

namespace vq3cli {
namespace {

// The original's own words where it has them.
const char* Headline(vq3::IdentifyResult result) {
  switch (result) {
    case vq3::IdentifyResult::kUpdateApplies: return "An update applies.";
    case vq3::IdentifyResult::kNewest: return "This organizer is the newest system !";
    case vq3::IdentifyResult::kWrongDevice: return "This utility is not for your device !";
    case vq3::IdentifyResult::kNoConnection: return "Could not connect to the organizer.";
    case vq3::IdentifyResult::kRomFileMissing: return "Check .INI file!";
  }
  return "";
}

}  // namespace

int IdentifyExitCode(vq3::IdentifyResult result) { return ExitOf(vq3::ForetoldOutcome(result)); }

void PrintIdentification(FILE* out, FILE* err, bool json, const vq3::Identification& id,
                         int exit_code) {
  if (json) {
    std::string line = "{\"event\":\"identify\",\"port\":" + JsonString(id.port);
    line.append(",\"model\":").append(JsonString(id.model));
    line.append(",\"system_line_1\":").append(JsonString(id.system1));
    line.append(",\"system_line_2\":").append(JsonString(id.system2));
    line.append(",\"rom\":").append(JsonString(id.rom));
    line.append(",\"map\":").append(JsonString(id.map));
    line.append(",\"rom_image\":").append(JsonString(id.rom.empty() ? "" : vq3::DescribeRomImage(id.rom)));
    line.append(",\"outcome\":").append(JsonString(vq3::IdentifyResultName(id.result)));
    line.append(",\"detail\":").append(JsonString(id.detail));
    line.append(",\"exit_code\":").append(std::to_string(exit_code)).append("}\n");
    std::fputs(line.c_str(), out);
    std::fflush(out);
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
  std::fprintf(verdict, "%s\n", Headline(id.result));
  if (!id.detail.empty()) std::fprintf(verdict, "(%s)\n", id.detail.c_str());
  std::fflush(verdict);
}

}  // namespace vq3cli
