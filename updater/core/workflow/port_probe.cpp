#include "updater/core/workflow/port_probe.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/qim_record.h"

namespace vq3 {
namespace {

// The served model families: block beginnings compared byte for byte.
constexpr const char* kModelsTR[] = {"TR-100", "TR-150"};
constexpr const char* kModelsTQ[] = {"TQ-100M", "TQ-150M"};

}  // namespace

bool ModelServed(bool mtype, const void* block, uint32_t length) {
  if (block == nullptr) return false;
  for (const char* name : mtype ? kModelsTQ : kModelsTR) {
    const size_t compared = std::strlen(name);
    if (length >= compared && std::memcmp(block, name, compared) == 0) return true;
  }
  return false;
}

// Every model of the family, however many it has: "A", "A and B", "A, B and C".
std::string ServedModels(bool mtype) {
  const auto& models = mtype ? kModelsTQ : kModelsTR;
  const size_t count = std::size(models);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text.append(i + 1 == count ? " and " : ", ");
    text.append(models[i]);
  }
  return text;
}

PortProbe ProbePort(CommandLibrary& tpx, const std::string& port, RecordCheck check, bool MType,
                    const std::function<bool()>& cancelled) {
  const auto cancel_came = [&] { return cancelled && cancelled(); };
  PortProbe probe;
  if (!probe.link.Open(tpx, port)) {
    const CommandLibrary::OpenRefusal refusal = tpx.WhyNotOpened();
    probe.why = refusal.why;
    probe.device_there = refusal.device_there;
    if (probe.why.empty()) probe.why = port + " did not open";
    return probe;
  }
  if (!tpx.TPXReceiveStart()) {
    // Silence after a cancel is not an organizer in its loader.
    if (cancel_came()) {
      probe.link.Close();
      probe.answer = PortAnswer::kCancelled;
    } else {
      probe.answer = PortAnswer::kSilent;
    }
    return probe;
  }
  if (check == RecordCheck::kSkip) {
    probe.answer = PortAnswer::kServed;
    return probe;
  }
  DeviceBlock block(tpx);
  bool fetched = block.Fetch();
  // An organizer that restarted meanwhile sends its opening message where
  // the record was due, which names no model: a model that is not served
  // is asked for once more before the organizer is called another model.
  if (fetched && check == RecordCheck::kFetchAndCheckModel &&
      !ModelServed(MType, block.data(), block.length()) && !cancel_came()) {
    block.Release();
    fetched = block.Fetch();
  }
  if (block.data() != nullptr) {
    probe.record_seen = true;
    probe.record_start.assign(static_cast<const char*>(block.data()),
                              std::min<uint32_t>(block.length(), 7));
    ParseQimAll record(block.data(), block.length());
    probe.model = record.GetModelName();
    probe.system1 = record.GetSystemLine1();
    probe.system2 = record.GetSystemLine2();
  }
  if (fetched &&
      (check == RecordCheck::kFetch || ModelServed(MType, block.data(), block.length()))) {
    probe.answer = PortAnswer::kServed;
    return probe;
  }
  // A record cut short by a cancel says nothing of the line or the model.
  if (cancel_came()) {
    probe.link.Leave();
    probe.answer = PortAnswer::kCancelled;
    return probe;
  }
  probe.answer = fetched ? PortAnswer::kNotServed : PortAnswer::kNoRecord;
  return probe;
}

}  // namespace vq3
