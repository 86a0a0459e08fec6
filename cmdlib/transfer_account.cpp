/*
 * Keeps one process-wide transfer account. StartAccount resets it for a run, AsAccountTaken turns
 * a Taken into the account's constants, and CopyAccount hands a caller as much of it as the
 * caller's struct holds.
 */
#include "cmdlib/transfer_account.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cmdlib/library_state.h"

namespace tpx {

int32_t SilenceCause() {
  const CommandConnection* c = Connection();
  // With no connection at all, the silence is counted as no answer.
  return c != nullptr && c->PortLost() ? TPX_CAUSE_PORT_LOST : TPX_CAUSE_NO_ANSWER;
}

TPXTransferAccount& Account() {
  static TPXTransferAccount account = {.size = sizeof(TPXTransferAccount),
                                       .phase = TPX_PHASE_NONE,
                                       .step = -1,
                                       .request = TPX_REQUEST_NONE,
                                       .cause = TPX_CAUSE_NONE,
                                       .status = 0,
                                       .loader_entered = TPX_TAKEN_NOTHING,
                                       .request_taken = TPX_TAKEN_NOTHING,
                                       .ready_answers = 0,
                                       .files_loaded = 0,
                                       .system_write_sent = 0,
                                       .flash_begun = 0,
                                       .format_confirmed = 0,
                                       .counters_traced = 0};
  return account;
}

void StartAccount() {
  TPXTransferAccount& a = Account();
  // Zeroes every field; step is then set to -1 explicitly because zeroing does not give it that
  // value.
  a = {};
  a.size = sizeof(TPXTransferAccount);
  a.phase = TPX_PHASE_FILES;
  a.step = -1;
}

int32_t AsAccountTaken(Taken taken) {
  switch (taken) {
    case Taken::kYes:
      return TPX_TAKEN_SURELY;
    case Taken::kMaybe:
      return TPX_TAKEN_PERHAPS;
    case Taken::kNo:
      break;
  }
  return TPX_TAKEN_NOTHING;
}

uint8_t CopyAccount(TPXTransferAccount* account) {
  // A caller's size smaller than the size field itself cannot even hold the reply's size, so
  // nothing is written.
  if (account == nullptr || account->size < sizeof account->size) return 0;
  // A smaller caller struct gets only its leading bytes. A larger one gets the whole account, with
  // size reporting what was written, not what the caller offered.
  const size_t fits = std::min<size_t>(account->size, sizeof(TPXTransferAccount));
  // The size is changed on a copy so the stored account keeps its own size.
  TPXTransferAccount copy = Account();
  copy.size = static_cast<uint32_t>(fits);
  std::memcpy(account, &copy, fits);
  return 1;
}

}  // namespace tpx
