// The words of an update's ending that depend only on facts: what the
// library's last text says of how far the transfer came, and the plain
// sentence of an outcome. Pure functions, so that each is tested alone.
#pragma once

#include <string>

#include "updater/core/outcomes.h"

namespace vq3 {

// Whether the transfer had begun to write the flash when it stopped.
bool FlashReached(const std::string& trace);
// Whether only the last step, formatting the data bank, went unconfirmed:
// the new system is written and verified.
bool OnlyFormatUnconfirmed(const std::string& trace);
// What ended a transfer, in a user's words. `written`: the flash was changing.
std::string StoppedSentence(const std::string& trace, bool cancelled, bool written);
// The plain sentence of an outcome whose detail brings none of its own.
const char* PlainSentence(Outcome outcome);
// The text with the full stop the framework's report adds.
std::string WithFullStop(std::string text);
// Why the ROM image and map cannot be sent, or "" when neither file tells.
std::string UnusableFiles(const std::string& rom, const std::string& map, const std::string& trace);

}  // namespace vq3
