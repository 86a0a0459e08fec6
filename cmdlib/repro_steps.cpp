#include "cmdlib/repro_steps.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "cmdlib/cmdlib_texts.h"
#include "cmdlib/library_state.h"
#include "cmdlib/repro_engine.h"
#include "cmdlib/repro_files.h"
#include "cmdlib/repro_remote.h"
#include "cmdlib/system_commands.h"
#include "cmdlib/transfer_account.h"
#include "platform/trace.h"

namespace tpx {
namespace {

// Organizer addresses.
constexpr uint16_t kBankWindow = 0xA000;
constexpr uint16_t kUnlockPairs = 0xC000;  // three pairs at 0xC000, 0xC002, 0xC004
constexpr uint16_t kRoutineSlot = 0xE300;
constexpr uint16_t kDataBuffer = 0xE400;
constexpr uint16_t kSetbankSlot = 0xE800;
constexpr uint16_t kProg64kSlot = 0xE880;

constexpr uint8_t kJumpRelative = 0x18;    // opcode of the start-up jump
constexpr uint16_t kFirstRamBank = 0x418;  // RemoteSetbank's number of staged bank 0
constexpr uint8_t kTuneArg19200 = 8;       // RemoteTuneRate's argument for 19200 bps
constexpr uint8_t kTuneArg38400 = 4;       // ... and for 38400 bps
constexpr uint32_t kPowerOnSpeed = 9600;   // the organizer's system starts at this speed
// Each round of settling an unconfirmed format asks the loader and then the
// system once; two rounds ride out one more fault on the line.
constexpr int kFormatSettleRounds = 2;
constexpr uint32_t kBlocksPerBank = kBankSize / kBlockSize;
constexpr uint32_t kStagedBanks = kStagedSize / kBankSize;

// Where the running step is, for the text that says why it failed.
struct StepPlace {
  std::optional<uint32_t> block;   // the 1 KB block being sent or programmed
  std::string reason;              // the engine's own reason; empty: the loader's answer
  int32_t cause = TPX_CAUSE_NONE;  // ... as the account gives it
};

StepPlace& Place() {
  static StepPlace place;
  return place;
}

std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// "write B400", "call E300 A800 E400 0400 0008": a call shows its arguments
// up to the last one that is not 0.
std::string Describe(const ReproRequest& request) {
  switch (request.op) {
    case kReproOpReady:
      return "ready query";
    case kReproOpRead:
      return "read " + Hex4(request.param1);
    case kReproOpWrite:
      return "write " + Hex4(request.param1);
    case kReproOpCall:
      break;
    default:
      return {};
  }
  const uint16_t args[4] = {request.param1, request.param2, request.param3, request.param4};
  size_t shown = 4;
  while (shown > 0 && args[shown - 1] == 0) --shown;
  std::string text = "call ";
  text.append(Hex4(request.entry));
  for (size_t i = 0; i < shown; ++i) text.append(" ").append(Hex4(args[i]));
  return text;
}

// Why the step stopped, for the account, as Reason() words it.
void AccountCause() {
  TPXTransferAccount& a = Account();
  const Exchange& last = LastExchange();
  a.status = 0;
  if (State().userCancel != 0) {
    a.cause = TPX_CAUSE_CANCELLED;
  } else if (Place().cause != TPX_CAUSE_NONE) {
    a.cause = Place().cause;
  } else if (!last.answered) {
    a.cause = SilenceCause();
  } else {
    a.cause = TPX_CAUSE_STATUS;
    a.status = last.status;
  }
}

std::string Reason() {
  if (State().userCancel != 0) return "cancelled";
  if (!Place().reason.empty()) return Place().reason;
  const Exchange& last = LastExchange();
  if (!last.answered) return "no answer";
  char text[16];
  std::snprintf(text, sizeof text, "status %02X", last.status);
  return text;
}

// Beyond the step texts: one more text when a step fails, so that the update
// log tells why the run ended, e.g.
//   "Step 3 SendFirst64KB failed at block 0005, write B400: status 07.\n"
//   "Step 1 UnlockRemote failed at call E300: no answer.\n"
uint8_t Reported(unsigned step, const char* name, uint8_t (*operation)()) {
  Place() = {};
  LastExchange() = {};
  Account().step = static_cast<int32_t>(step);
  const uint8_t code = operation();
  if (code == 0) return code;
  AccountCause();
  std::string where;
  const char* join = " at ";
  if (Place().block) {
    where.append(" at block ").append(Hex4(*Place().block));
    join = ", ";
  }
  const std::string exchange = Describe(LastExchange().request);
  if (!exchange.empty()) where.append(join).append(exchange);
  TraceText(tpx_text::FormatStepFailure(step, name, where, Reason()).c_str());
  return code;
}

// A step that cannot read its blocks fails for the file, not for the loader.
uint8_t RomNotRead() {
  Place().reason = "ROM file not read";
  Place().cause = TPX_CAUSE_FILES;
  LastExchange() = {};
  return kNoStatus;
}

const MapSymbol& Symbol(SymbolIndex index) {
  return Engine().symbols[index];
}

uint8_t WriteImage(uint16_t address, SymbolIndex routine) {
  const MapSymbol& symbol = Symbol(routine);
  return WriteRemote(address, symbol.image.data(), static_cast<uint16_t>(symbol.size));
}

void ReportBlock(uint32_t index) {
  ++Account().counters_traced;
  platform::Tracef("%04X k\n", index);
  PostProgress(kProgressPosition, static_cast<intptr_t>(index));
}

// Puts the patch bytes that fall inside the block at image offset `offset`.
// Each byte goes where the image has its address, so a `_JREPROG` at a
// kilobyte's last byte carries the displacement into the next staged block,
// which lies right after it in the organizer's memory.
void ApplyPatch(uint8_t* block, uint32_t offset) {
  StartupPatch patch = StartupJump();
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t at = patch.at + k;
    if (at >= offset && at < offset + kBlockSize) block[at - offset] = patch.bytes[k];
  }
}

uint8_t TuneSpeed() {
  if (uint8_t c = WriteImage(kRoutineSlot, kRemoteTuneRate)) return c;
  bool slow = Engine().transferBaud == 19200;
  // The organizer answers at the new speed, so switch before its status. A
  // call whose ACK was lost may still have been taken: listen all the same.
  CommandConnection& c = *Connection();
  if (SendRequest({.op = kReproOpCall,
                   .param1 = slow ? kTuneArg19200 : kTuneArg38400,
                   .entry = kRoutineSlot},
                  Follows::kAnswerAtNewSpeed) == Taken::kNo) {
    return kNoStatus;
  }
  c.ZEPSetSpeed(Engine().enginePort, slow ? 19200 : 38400);
  return ReceiveStatus();
}

uint8_t Unlock() {
  if (uint8_t c = WriteImage(kRoutineSlot, kRemoteUnlock)) return c;
  return CallRemote(kRoutineSlot);
}

uint8_t LoadRoutines() {
  static constexpr uint8_t kPairs[3][2] = {{0x55, 0x55}, {0xAA, 0x2A}, {0x55, 0x55}};
  if (uint8_t c = WriteImage(kRoutineSlot, kRemoteProgFlash)) return c;
  if (uint8_t c = WriteImage(kSetbankSlot, kRemoteSetbank)) return c;
  for (uint16_t i = 0; i < 3; ++i) {
    if (uint8_t c = WriteRemote(static_cast<uint16_t>(kUnlockPairs + 2 * i), kPairs[i], 2)) {
      return c;
    }
  }
  return 0;
}

uint8_t StageFirst64KB() {
  RomBlockReader reader;
  if (!reader.Open(0)) return RomNotRead();
  std::array<uint8_t, kBlockSize> block;
  for (uint32_t i = 0; i < kStagedBanks; ++i) {
    Place().block.reset();  // the bank's call names the bank itself
    if (uint8_t c = CallRemote(kSetbankSlot, static_cast<uint16_t>(kFirstRamBank + i))) return c;
    for (uint32_t j = 0; j < kBlocksPerBank; ++j) {
      uint32_t index = i * kBlocksPerBank + j;
      Place().block = index;
      if (!reader.Next(block.data())) return RomNotRead();
      ApplyPatch(block.data(), index * kBlockSize);
      uint8_t c = WriteRemote(static_cast<uint16_t>(kBankWindow + j * kBlockSize), block.data(),
                              kBlockSize, Carries::kSystem);
      ReportBlock(index);  // also for a block the organizer refused
      if (c != 0) return c;
    }
  }
  return 0;
}

uint8_t ProgramFlash() {
  RomBlockReader reader;
  if (!reader.Open(kStagedSize)) return RomNotRead();
  if (uint8_t c = WriteImage(kProg64kSlot, kRemoteProg64k)) return c;
  // From this call on the flash may be changing.
  // A call that runs a routine: its answer comes once the routine has run.
  const Taken programs =
      SendRequest({.op = kReproOpCall, .entry = kProg64kSlot}, Follows::kRoutine);
  if (programs != Taken::kNo) Account().flash_begun = 1;
  if (programs != Taken::kYes) return kNoStatus;
  if (uint8_t c = ReceiveStatus()) return c;
  // Every whole kilobyte past the staged 64 KB is programmed, also those of a
  // last bank shorter than 8 KB: leaving them out would lose the image's tail
  // while its sum still counts it.
  std::array<uint8_t, kBlockSize> block;
  uint32_t blocks = Engine().rom.imageLength / kBlockSize;
  for (uint32_t index = kStagedSize / kBlockSize; index < blocks; ++index) {
    uint16_t bank = static_cast<uint16_t>(index / kBlocksPerBank);
    uint16_t j = static_cast<uint16_t>(index % kBlocksPerBank);
    Place().block = index;
    if (!reader.Next(block.data())) return RomNotRead();
    // A block whose write was refused is not programmed: the buffer does not
    // hold it, and programming it anyway would put whatever it holds into
    // the flash. The step fails at once instead.
    if (WriteRemote(kDataBuffer, block.data(), kBlockSize, Carries::kSystem) != 0 ||
        CallRemote(kRoutineSlot, static_cast<uint16_t>(kBankWindow + j * kBlockSize), kDataBuffer,
                   kBlockSize, bank) != 0) {
      return kNoStatus;
    }
    ReportBlock(index);
  }
  return 0;
}

uint8_t CheckSum() {
  platform::Tracef("chksum = %X\n", Engine().rom.imageSum);
  if (uint8_t c = WriteImage(kDataBuffer, kRemoteChkSum)) return c;
  return CallRemote(kDataBuffer, ExpectedChecksum());
}

uint8_t RemoveStartupJump() {
  static constexpr uint8_t kZeros[2] = {0x00, 0x00};
  uint16_t j = StartupJump().at;
  if (uint8_t c = WriteRemote(kDataBuffer, kZeros, 2)) return c;
  CallRemote(kRoutineSlot, j, kDataBuffer, 2, 0);  // judged by the read-back below
  uint8_t back[2] = {0xFF, 0xFF};
  if (uint8_t c = ReadRemote(back, j, 2)) return c;
  if (back[0] == 0x00 && back[1] == 0x00) return 0;
  char reason[32];
  std::snprintf(reason, sizeof reason, "read back %02X %02X", back[0], back[1]);
  Place().reason = reason;
  Place().cause = TPX_CAUSE_OUT_OF_STEP;
  return kNoStatus;
}

// The formatter answers nothing: it restarts the organizer, or returns to
// the loader. A loader that did not run it says so with its status at once,
// so the call counts as delivered only after a moment of silence; refused, it
// was not taken, and it may go again.
Taken SendFormatCall(const ReproRequest& call) {
  const Taken sent = SendRequest(call, Follows::kNothing);
  Account().request = TPX_REQUEST_FORMAT;
  if (sent != Taken::kYes) return sent;
  const std::optional<uint8_t> status = StatusUnasked();
  if (status && *status != 0) {
    Account().request_taken = TPX_TAKEN_NOTHING;
    return Taken::kNo;
  }
  Account().format_confirmed = 1;
  return Taken::kYes;
}

// Whether the loader is there: it answers a ready query, busy or not. A query
// taken twice changes nothing.
bool LoaderAnswers() {
  uint8_t reply = 0;
  return SendRequest({.op = kReproOpReady}) && ReceiveByte(&reply);
}

// Whether the organizer answers its system commands at its power-on speed:
// only the formatter brings it from its loader back to its system within a
// run, and the system it then starts is the one the checksum verified.
bool SystemAnswers() {
  CommandConnection& c = *Connection();
  c.ZEPSetDialogue(Engine().enginePort, ZEP_DIALOGUE_NORMAL);
  c.ZEPSetSpeed(Engine().enginePort, kPowerOnSpeed);
  if (QuietQimAll()) return true;
  c.ZEPSetSpeed(Engine().enginePort,
                static_cast<uint32_t>(Engine().transferBaud == 19200 ? 19200 : 38400));
  c.ZEPSetDialogue(Engine().enginePort, ZEP_DIALOGUE_LOADER);
  return false;
}

// The format call went out unacknowledged, not at all, or was refused. Taken twice within
// this run it changes nothing: the update has just replaced the system and
// nothing was stored since. A later run never formats on its own (the user
// may have stored data by then, or another organizer may sit on the port), so
// the run settles it now: an organizer that answers as its system formatted;
// a loader that answers a ready query is sent the call again.
bool SettleFormat(const ReproRequest& call) {
  for (int round = 0; round < kFormatSettleRounds; ++round) {
    if (State().userCancel != 0) return false;
    if (LoaderAnswers()) {
      if (SendFormatCall(call) == Taken::kYes) return true;
      continue;
    }
    if (State().userCancel != 0) return false;
    if (SystemAnswers()) {
      Account().format_confirmed = 1;
      return true;
    }
  }
  return false;
}

uint8_t FormatBank() {
  // The organizer formats without answering: delivery is success.
  const ReproRequest call{.op = kReproOpCall, .entry = Low16(Symbol(kReFmtDBank).address)};
  if (SendFormatCall(call) == Taken::kYes || SettleFormat(call)) return 0;
  // The failure names the call, and the loader's refusal of it if that came
  // last, whatever else the settling asked.
  const Exchange last = LastExchange();
  LastExchange() = {.request = call};
  if (last.request.op == call.op && last.request.entry == call.entry) {
    LastExchange().answered = last.answered;
    LastExchange().status = last.status;
  }
  Account().request = TPX_REQUEST_FORMAT;
  return kNoStatus;
}

}  // namespace

StartupPatch StartupJump() {
  uint16_t j = Low16(Symbol(kJReprog).address);
  uint16_t r = Low16(Symbol(kReprog).address);
  return {j, {kJumpRelative, static_cast<uint8_t>((r - j - 2) & 0xFF)}};
}

uint16_t ExpectedChecksum() {
  // Summed from the bytes really patched in: a backward jump's displacement
  // is one byte, not the 16-bit difference R - J - 2.
  StartupPatch patch = StartupJump();
  return static_cast<uint16_t>(Engine().rom.imageSum + patch.bytes[0] + patch.bytes[1]);
}

uint8_t TuneBaudRate() {
  return Reported(tpx_text::kStepTuneBaudRate, "TuneBaudRate", TuneSpeed);
}

uint8_t UnlockRemote() {
  return Reported(tpx_text::kStepUnlock, "UnlockRemote", Unlock);
}

uint8_t SendProgram() {
  return Reported(tpx_text::kStepSendProgram, "SendProgram", LoadRoutines);
}

uint8_t SendFirst64KB() {
  return Reported(tpx_text::kStepSendFirst64KB, "SendFirst64KB", StageFirst64KB);
}

uint8_t ProgramRemoteFlash() {
  return Reported(tpx_text::kStepProgramFlash, "ProgramRemoteFlash", ProgramFlash);
}

uint8_t VerifyChecksum() {
  return Reported(tpx_text::kStepVerifyChecksum, "VerifyChecksum", CheckSum);
}

uint8_t ModifyStartup() {
  return Reported(tpx_text::kStepModifyStartup, "ModifyStartup", RemoveStartupJump);
}

uint8_t FormatDatabank() {
  return Reported(tpx_text::kStepFormatDatabank, "FormatDatabank", FormatBank);
}

}  // namespace tpx
