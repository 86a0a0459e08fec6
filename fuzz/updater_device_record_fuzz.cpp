// The organizer's device-information block, as it comes off the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/core/workflow/qim_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vq3::ParseQimAll record(data, static_cast<uint32_t>(size));
  // Each line is a copy without separators, and asking again gives it again.
  const std::string model = record.GetModelName();
  const std::string system1 = record.GetSystemLine1();
  const std::string system2 = record.GetSystemLine2();
  for (const std::string* line : {&model, &system1, &system2}) {
    if (line->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    if (line->size() > size) std::abort();
  }
  if (model != record.GetModelName() || system2 != record.GetSystemLine2()) std::abort();
  return 0;
}
