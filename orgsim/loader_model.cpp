// The organizer's reprogramming loader: ready queries, reads, writes and
// calls of the routines loaded into its RAM.
#include <algorithm>
#include <cassert>
#include <string>

#include "orgsim/organizer.h"

namespace orgsim {
namespace {

constexpr uint16_t kRamBankSelectFirst = 0x418;  // RemoteSetbank: 0x418-0x41F pick RAM banks 0-7
constexpr uint32_t kUnlockPairsAt = 0xC000;      // the three byte pairs RemoteProgFlash needs
constexpr uint8_t kUnlockPairs[6] = {0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55};
constexpr uint32_t kTuneClock = 153600;           // RemoteTuneRate: speed = this / argument
constexpr uint16_t kTuneDivisors[] = {4, 8, 16};  // 38400, 19200, 9600
constexpr uint32_t kLongestRoutine = 256;         // bytes a routine image may span

Message StatusMessage(uint8_t status) {
  return Message{status};
}

constexpr uint32_t kSectorBytes = 64 * 1024;  // the sector RoutineTimes' erase time is for

// The bytes a routine programs or sums, as the call asks.
uint32_t WorkOf(const RecognizedRoutine& routine, const ReproRequest& r, size_t flash_size) {
  switch (routine.kind) {
    case RoutineKind::kProgFlash:
      return r.param3;
    case RoutineKind::kProg64k:
      return kRamBanks * kBankSize;
    case RoutineKind::kChkSum:
      return routine.parameter == 0
                 ? static_cast<uint32_t>(flash_size)
                 : std::min<uint32_t>(routine.parameter, static_cast<uint32_t>(flash_size));
    default:
      return 0;
  }
}

}  // namespace

uint32_t Organizer::RoutineMicroseconds(RoutineKind kind, uint32_t banks, uint32_t bytes) const {
  const RoutineTimes& t = config_.routine_times;
  uint64_t us = 0;
  switch (kind) {
    case RoutineKind::kProgFlash:
    case RoutineKind::kProg64k:
      us = uint64_t{banks} * kBankSize * t.erase_ms_per_64kb * 1000 / kSectorBytes +
           uint64_t{bytes} * t.program_us_per_byte;
      break;
    case RoutineKind::kChkSum:
      us = uint64_t{bytes} * t.checksum_us_per_byte;
      break;
    default:
      return 0;  // a few instructions
  }
  const uint64_t slow = uint64_t{config_.variant.slow_routine_ms} * 1000;
  if (banks > 0 || kind == RoutineKind::kChkSum) us = std::max(us, slow);
  return static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX));
}

void Organizer::DropPendingWrite() {
  if (!pending_write_) return;
  pending_write_.reset();
  ++summary_.writes_dropped;
}

Response Organizer::Status(uint8_t status) {
  if (status != kStatusOk) ++summary_.refused_requests;
  return {{StatusMessage(status)}};
}

Response Organizer::Refused(const std::string& what) {
  const uint8_t status = *refuse_next_;
  refuse_next_.reset();
  summary_.faults_fired.push_back("status " + std::to_string(status) + " for " + what);
  return Status(status);
}

Response Organizer::OnRequest(std::span<const uint8_t> message) {
  if (pending_write_) return OnWriteData(message);
  const auto request = DecodeReproRequest(message);
  if (!request) return Status(kStatusBadRequest);
  switch (request->op) {
    case kReproOpReady:
      ++summary_.ready_queries;
      if (busy_for_good_) return {{StatusMessage(config_.busy_value)}};
      if (busy_left_ > 0) {
        --busy_left_;
        return {{StatusMessage(config_.busy_value)}};
      }
      return {{StatusMessage(kStatusOk)}};
    case kReproOpRead:
      if (busy_for_good_) return {};
      return OnRead(*request);
    case kReproOpWrite:
      // The data always follows as the next message, whether or not it fits.
      ++summary_.writes;
      pending_write_ = request;
      return {};
    case kReproOpCall:
      return OnCall(*request);
    default:
      return Status(kStatusBadRequest);
  }
}

Response Organizer::OnWriteData(std::span<const uint8_t> data) {
  const ReproRequest request = *pending_write_;
  pending_write_.reset();
  ++write_count_;
  if (busy_for_good_) return {};
  if (refuse_next_) return Refused("write " + std::to_string(write_count_));
  const Faults& faults = config_.faults;
  if (faults.write_status_at != 0 && write_count_ == faults.write_status_at) {
    summary_.faults_fired.push_back("status " + std::to_string(faults.write_status) +
                                    " for write " + std::to_string(write_count_));
    return Status(faults.write_status);
  }
  if (data.size() != request.param2) return Status(kStatusBadLength);
  return Status(memory_.Write(request.param1, data) ? kStatusOk : kStatusBadAddress);
}

Response Organizer::OnRead(const ReproRequest& r) {
  ++summary_.reads;
  auto bytes = memory_.Read(r.param1, r.param2);
  // A read it cannot do sends no data, only the failure status.
  if (!bytes) return Status(kStatusBadAddress);
  return {{std::move(*bytes), StatusMessage(kStatusOk)}};
}

Response Organizer::OnCall(const ReproRequest& r) {
  ++summary_.calls;
  if (busy_for_good_) return {};
  if (refuse_next_) return Refused("call of " + std::to_string(r.entry));
  const uint32_t span = std::min<uint32_t>(kLongestRoutine, kAddressSpace - r.entry);
  const auto bytes = memory_.Read(r.entry, span);
  const auto routine = bytes ? RecognizeRoutine(*bytes) : std::nullopt;
  // A device would run whatever bytes lie there; this one refuses at once,
  // so a host that called the wrong place fails fast instead of hanging.
  if (!routine) {
    summary_.routines_called.push_back("unknown");
    return Status(kStatusNoRoutine);
  }
  summary_.routines_called.push_back(InfoOf(routine->kind).name);
  Response out;
  const uint32_t erased_before = memory_.banks_erased();
  const uint8_t status = RunRoutine(*routine, r, out);
  out.routine_us = RoutineMicroseconds(routine->kind, memory_.banks_erased() - erased_before,
                                       WorkOf(*routine, r, memory_.flash().size()));
  // The formatter answers nothing, whether it restarts the organizer or
  // returns to the loader.
  if (routine->kind == RoutineKind::kFmtDBank) return out;
  if (status != kStatusOk) ++summary_.refused_requests;
  out.messages.push_back(StatusMessage(status));
  return out;
}

uint8_t Organizer::RunRoutine(const RecognizedRoutine& routine, const ReproRequest& r,
                              Response& out) {
  switch (routine.kind) {
    case RoutineKind::kTuneRate:
      return TuneRate(r.param1, out);
    case RoutineKind::kUnlock:
      unlocked_ = true;
      summary_.unlocked = true;
      return kStatusOk;
    case RoutineKind::kSetbank:
      return Setbank(r.param1);
    case RoutineKind::kProgFlash:
      return ProgFlash(r);
    case RoutineKind::kProg64k:  // flash programming too: same locks as RemoteProgFlash
      if (!FlashWritable()) return kStatusLocked;
      // Only a flash smaller than the eight RAM banks cannot take them.
      if (!memory_.ProgramRamBanksToFlash()) return kStatusBadBank;
      FlashProgrammed();
      return kStatusOk;
    case RoutineKind::kChkSum:
      return ChkSum(routine.parameter, r.param1);
    case RoutineKind::kFmtDBank:
      summary_.databank_formatted = true;
      out.restart = !config_.variant.format_returns_to_loader;
      return kStatusOk;
    case RoutineKind::kReprog:
      return kStatusOk;  // the loader's own entry: already running
  }
  return kStatusNoRoutine;
}

uint8_t Organizer::TuneRate(uint16_t divisor, Response& out) {
  if (std::find(std::begin(kTuneDivisors), std::end(kTuneDivisors), divisor) ==
      std::end(kTuneDivisors)) {
    return kStatusBadArgument;
  }
  out.speed_before = kTuneClock / divisor;
  return kStatusOk;
}

uint8_t Organizer::Setbank(uint16_t bank) {
  if (bank >= kRamBankSelectFirst && bank < kRamBankSelectFirst + kRamBanks) {
    [[maybe_unused]] const bool selected = memory_.SelectRamBank(bank - kRamBankSelectFirst);
    assert(selected && "a RAM bank in range is always selected");
    return kStatusOk;
  }
  // Any other value names a flash bank, so the host could read flash back.
  return memory_.SelectFlashBank(bank) ? kStatusOk : kStatusBadBank;
}

bool Organizer::FlashWritable() const {
  const auto pairs = memory_.Read(kUnlockPairsAt, sizeof kUnlockPairs);
  return unlocked_ && pairs && std::equal(pairs->begin(), pairs->end(), std::begin(kUnlockPairs));
}

// RemoteProgFlash(destination, source, length, bank): a destination in the
// bank window lands in flash bank `bank`; one below it is fixed flash, which
// only bank 0 describes.
uint8_t Organizer::ProgFlash(const ReproRequest& r) {
  if (!FlashWritable()) return kStatusLocked;
  const uint32_t destination = r.param1, length = r.param3, bank = r.param4;
  const auto source = memory_.Read(r.param2, length);
  if (!source) return kStatusBadAddress;
  uint32_t offset = 0;
  if (destination < kWindowStart) {
    if (bank != 0 || destination + length > kWindowStart) return kStatusBadArgument;
    offset = destination;
  } else if (destination < kWorkRamStart) {
    if (destination + length > kWorkRamStart) return kStatusBadArgument;
    if (bank >= memory_.flash_banks()) return kStatusBadBank;
    offset = bank * kBankSize + (destination - kWindowStart);
  } else {
    return kStatusBadArgument;
  }
  if (!memory_.ProgramFlash(offset, *source)) return kStatusBadBank;
  FlashProgrammed();
  return kStatusOk;
}

// RemoteChkSum sums as many bytes of flash as its image says (the image
// length of the ROM it came with; 0 = all of the flash).
uint8_t Organizer::ChkSum(uint32_t length, uint16_t expected) {
  const auto& flash = memory_.flash();
  const size_t count = length == 0 ? flash.size() : std::min<size_t>(length, flash.size());
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + flash[i]);
  summary_.checksum_expected = expected;
  summary_.checksum_computed = sum;
  summary_.checksum_result = sum == expected ? "pass" : "fail";
  return sum == expected ? kStatusOk : kStatusChecksum;
}

}  // namespace orgsim
