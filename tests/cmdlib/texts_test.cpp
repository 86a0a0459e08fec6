// The texts the program acts on are read back as the library writes them.
#include "cmdlib/cmdlib_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tpx_text::Cause;

// Each row pairs a text with the step and cause ParseStepFailure must read back from it. A row
// whose step is nullopt must parse to nothing, and its cause is then never checked.
TEST(LibraryTexts, StepFailuresAreReadBackAsWritten) {
  struct Row {
    const char* text;
    std::optional<unsigned> step;
    Cause cause;
  };
  const Row rows[] = {
      {"Step 3 SendFirst64KB failed at block 0005, write B400: status 07.\n", 3, Cause::kStatus},
      {"Step 1 UnlockRemote failed at call E300: no answer.\n", 1, Cause::kNoAnswer},
      {"Step 7 FormatDatabank failed at call 2000: cancelled.", 7, Cause::kCancelled},
      {"Step 2 SendProgram failed: ROM file not read.\n", 2, Cause::kOther},
      {"Step 0 TuneBaudRate failed at call 1000 0001: no answer.\n", 0, Cause::kNoAnswer},
      // Not failure texts: the program must not read a step into them.
      {"Init passed.\n", std::nullopt, Cause::kOther},
      {"Sending first 64KB data...\n", std::nullopt, Cause::kOther},
      {"Step 4 ProgramRemoteFlash failed at block 0012", std::nullopt, Cause::kOther},
      {"Step x failed: no answer.", std::nullopt, Cause::kOther},
      {"", std::nullopt, Cause::kOther},
  };
  for (const Row& row : rows) {
    const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(row.text);
    // ASSERT ends the whole test at the first row where parsing and the table disagree, so the
    // dereference of row.step below only runs when both hold a value.
    ASSERT_EQ(failure.has_value(), row.step.has_value()) << row.text;
    if (!failure) continue;
    EXPECT_EQ(failure->step, *row.step) << row.text;
    EXPECT_EQ(failure->cause, row.cause) << row.text;
  }
}

// FormatStepFailure and ParseStepFailure are checked as a round trip: the exact text is pinned
// first, with kStepProgramFlash written as "Step 4", and parsing that text must give step 4 and
// the no-answer cause.
TEST(LibraryTexts, AFormattedFailureIsParsedToItsStepAndCause) {
  const std::string text = tpx_text::FormatStepFailure(
      tpx_text::kStepProgramFlash, "ProgramRemoteFlash", " at block 0012, write B400", "no answer");
  EXPECT_EQ(text, "Step 4 ProgramRemoteFlash failed at block 0012, write B400: no answer.\n");
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(text);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, 4u);
  EXPECT_EQ(failure->cause, Cause::kNoAnswer);
}

TEST(LibraryTexts, ReadyWaitCountsAreReadAsHex) {
  char text[32];
  // The library's own format writes 0xFF, which ReadyWaitCount must read back as 255.
  std::snprintf(text, sizeof text, tpx_text::kReadyWaitFormat, 0xFFu);
  EXPECT_EQ(tpx_text::ReadyWaitCount(text), 0xFFu);
  EXPECT_EQ(tpx_text::ReadyWaitCount("0000 = try"), 0u);
  // Only exactly four hex digits followed by the whole " = try" are counted: a cut suffix, a
  // non-hex digit, three or five digits, or another text all give nullopt.
  for (const char* other :
       {"0000 = tr", "G000 = try", "000 = try", "00000 = try", "Init passed."}) {
    EXPECT_EQ(tpx_text::ReadyWaitCount(other), std::nullopt) << other;
  }
  EXPECT_TRUE(tpx_text::Is("Init passed.", tpx_text::kInitPassed));
  // Is needs the whole constant, so dropping the final period makes it false.
  EXPECT_FALSE(tpx_text::Is("Init passed", tpx_text::kInitPassed));
}

}  // namespace
