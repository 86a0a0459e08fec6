// The texts the command library traces that its callers act on, and the
// numbers of its reprogramming steps. The library writes them and the
// program reads them through this one header, so that neither keeps a copy
// of the other's words: a changed text changes both sides at once.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tpx_text {

// The progress texts, by the library's status index; some are never traced
// but keep their places so that the indices hold.
inline constexpr const char* kStatusTexts[13] = {
    "Tune baud rate...\n",
    "Sending program...\n",
    "Sending first 64KB data...\n",
    "Program remote flash...\n",
    "Verify checksum...\n",
    "Finish.\n",
    "Waiting for remote  terminal...\n",
    "Remote terminal     Connected.\n",
    "Accessing Remote...\n",
    "Format databank...\n",
    "Please Wait...\n",
    "Unlock...\n",
    "Modify startup...\n",
};
// The two that begin the transfer's phases: staging the first 64 KB in the
// organizer's RAM, then programming the flash.
inline constexpr int kStagingText = 2;
inline constexpr int kFlashingText = 3;

// Traced once the ROM image and the map were read and found usable.
inline constexpr char kInitPassed[] = "Init passed.\n";

// The loader's ready wait: its count of busy answers, traced before each
// query; a count of 0 that stays the last text means no loader answered.
inline constexpr char kReadyWaitFormat[] = "%04X = try\n";

// The steps of a reprogramming run, by the number their failure text gives.
enum Step : unsigned {
  kStepTuneBaudRate = 0,
  kStepUnlock = 1,
  kStepSendProgram = 2,
  kStepSendFirst64KB = 3,
  kStepProgramFlash = 4,  // the first that changes the flash
  kStepVerifyChecksum = 5,
  kStepModifyStartup = 6,
  kStepFormatDatabank = 7,  // the last: sent once the new system is verified
};

// Why a step failed, as its failure text ends.
enum class Cause { kNoAnswer, kStatus, kCancelled, kOther };

struct StepFailure {
  unsigned step = 0;
  Cause cause = Cause::kOther;
};

// A traced text without its line feed, as the program keeps it, is `text`.
constexpr bool Is(std::string_view traced, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!traced.empty() && traced.back() == '\n') traced.remove_suffix(1);
  return traced == text;
}

// "Step 3 SendFirst64KB failed at block 0005, write B400: status 07.\n":
// `where` is what follows "failed" (may be empty), `reason` "no answer",
// "status 07", "cancelled" or the library's own words.
inline std::string FormatStepFailure(unsigned step, const std::string& name,
                                     const std::string& where, const std::string& reason) {
  char start[24];
  std::snprintf(start, sizeof start, "Step %u ", step);
  std::string text = start;
  text += name;
  text += " failed";
  text += where;
  text += ": ";
  text += reason;
  text += ".\n";
  return text;
}

// The step and cause of a failure text as FormatStepFailure writes it;
// nothing for any other text.
inline std::optional<StepFailure> ParseStepFailure(std::string_view traced) {
  if (!traced.empty() && traced.back() == '\n') traced.remove_suffix(1);
  unsigned step = 0;
  int consumed = 0;
  const std::string copy(traced);
  if (std::sscanf(copy.c_str(), "Step %u %*s failed%n", &step, &consumed) != 1 || consumed == 0) {
    return std::nullopt;
  }
  const size_t colon = traced.rfind(": ");
  if (colon == std::string_view::npos || traced.back() != '.') return std::nullopt;
  const std::string_view reason = traced.substr(colon + 2, traced.size() - colon - 3);
  StepFailure failure{step, Cause::kOther};
  if (reason == "no answer") failure.cause = Cause::kNoAnswer;
  if (reason == "cancelled") failure.cause = Cause::kCancelled;
  if (reason.substr(0, 7) == "status ") failure.cause = Cause::kStatus;
  return failure;
}

// The count of a ready-wait text; nothing for any other text.
inline std::optional<unsigned> ReadyWaitCount(std::string_view traced) {
  if (!traced.empty() && traced.back() == '\n') traced.remove_suffix(1);
  constexpr std::string_view kTail = " = try";
  if (traced.size() != 4 + kTail.size() || traced.substr(4) != kTail) return std::nullopt;
  unsigned count = 0;
  for (const char c : traced.substr(0, 4)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    count = count * 16 + static_cast<unsigned>(digit);
  }
  return count;
}

}  // namespace tpx_text
