// The engine's account of the transfer beside its trace texts: where it
// stands and how it ended, as the caller reads it with TPXGetTransferAccount.
#pragma once

#include "cmdlib/cmdlib_exports.h"
#include "cmdlib/repro_remote.h"

namespace tpx {

// Process-wide, like the engine's state: one transfer at a time.
TPXTransferAccount& Account();
// A new run: nothing sent, nothing known.
void StartAccount();
int32_t AsAccountTaken(Taken taken);
// The cause of a packet not taken or an answer that never came: the port
// lost when its device went away, else no answer.
int32_t SilenceCause();
// TPXGetTransferAccount: the leading fields that fit in the caller's struct.
uint8_t CopyAccount(TPXTransferAccount* account);

}  // namespace tpx
