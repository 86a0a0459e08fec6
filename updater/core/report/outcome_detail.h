// The words of an update's ending that depend only on facts: what the
// library's account says of how far the transfer came, and the plain
// sentence of an outcome. Pure functions, so that each is tested alone.
#pragma once

#include <optional>
#include <string>

#include "cmdlib/cmdlib_exports.h"
#include "updater/core/outcomes.h"
#include "updater/core/user_interface.h"

namespace vq3 {

// The transfer reached its last step: the new system is written and verified
// and the start-up jump removed; only the data-bank format remained.
bool Verified(const TPXTransferAccount& account);
// The run ended telling that the organizer's data bank may not be formatted:
// its new system is verified, and it may start it after its RESET without
// the format having run.
bool FormatMayBeMissing(const TPXTransferAccount& account);
// Whether the transfer stopped before the loader answered any ready query,
// with no answer at all: no loader is there.
bool NoLoaderAnswered(const TPXTransferAccount& account);
// What ended a transfer, in a user's words, from the library's account.
// `cancelled`: the user asked to stop. Without an account (a library that
// keeps none) `loader_left` says whether the organizer may have left its
// system, and the sentence claims no more than that.
std::string StoppedSentence(const std::optional<TPXTransferAccount>& account, bool cancelled,
                            bool loader_left);
// Where the transfer of `account` stands, for the front ends.
TransferPhase PhaseOf(const TPXTransferAccount& account);
// The plain sentence of an outcome whose detail brings none of its own.
const char* PlainSentence(Outcome outcome);
// The text with the full stop the framework's report adds.
std::string WithFullStop(std::string text);
// Why the ROM image and map cannot be sent, or "" when neither file tells.
// `said`: the library's last text, shown as it is when neither file tells.
std::string UnusableFiles(const std::string& rom, const std::string& map, const std::string& said);

}  // namespace vq3
