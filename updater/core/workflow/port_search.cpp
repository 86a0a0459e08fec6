/*
 * Tries COM1 to COM9 in order through ProbePort and stops at the first port that opened and
 * answered, keeping that probe and its open link. Silent ports are closed before the next is
 * tried, and ports that refused while a device was there are collected in order.
 */
#include "updater/core/workflow/port_search.h"

#include "updater/core/workflow/command_library.h"

namespace vq3 {

PortSearch SearchPorts(CommandLibrary& library, RecordCheck check, bool MType,
                       const std::function<bool()>& cancelled) {
  PortSearch search;
  for (const std::string& port : ScannedPorts()) {
    PortProbe probe = ProbePort(library, port, check, MType, cancelled);
    if (probe.answer == PortAnswer::kNotOpened) {
      if (probe.device_there) search.refused.emplace_back(port, probe.why);
      continue;
    }
    if (probe.answer == PortAnswer::kSilent) {
      probe.link.Close();
      continue;
    }
    search.port = port;
    search.probe = std::move(probe);
    break;
  }
  return search;
}

std::string WithRefusals(std::string sentence, const PortRefusals& refused) {
  // Only each reason is appended; the port names are not.
  for (const auto& [port, why] : refused) sentence.append(" ").append(why);
  return sentence;
}

}  // namespace vq3
