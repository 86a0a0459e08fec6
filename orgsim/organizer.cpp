#include "orgsim/organizer.h"

#include <algorithm>
#include <cstdio>

#include "orgsim/system_record.h"
#include "orgsim/wire.h"

namespace orgsim {
namespace {

constexpr uint32_t kMinFlashBanks = kRamBanks;  // RemoteProg64k needs banks 0-7
constexpr uint32_t kMaxFlashBanks = 512;        // 4 MB, the largest kit

uint32_t FlashBanks(const Config& config) {
  return std::clamp(config.flash_banks, kMinFlashBanks, kMaxFlashBanks);
}

std::string Hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

}  // namespace

std::vector<uint8_t> OldSystemFlash(uint32_t flash_banks) {
  // Not 0xFF, so that an erase shows; not uniform, so that a wrong offset shows.
  std::vector<uint8_t> flash(size_t{flash_banks} * kBankSize);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
  return flash;
}

Organizer::Organizer(const Config& config)
    : config_(config),
      memory_(
          FlashBanks(config),
          config.initial_flash.empty() ? OldSystemFlash(FlashBanks(config)) : config.initial_flash,
          config.variant.twice_corrupts),
      in_loader_(config.start_in_loader),
      busy_left_(config.busy_replies),
      system_line1_(config.system_line1),
      system_line2_(config.system_line2) {
  summary_.mode = in_loader_ ? "loader" : "normal";
  summary_.system_line1 = system_line1_;
  summary_.system_line2 = system_line2_;
  SetSpeed(wire::kPowerOnSpeed);
}

void Organizer::SetSpeed(uint32_t bits_per_second) {
  if (bits_per_second == speed_) return;
  speed_ = bits_per_second;
  summary_.speeds.push_back(bits_per_second);
}

Response Organizer::OnMessage(std::span<const uint8_t> message) {
  const bool again =
      last_message_ && !last_answered_ &&
      std::equal(last_message_->begin(), last_message_->end(), message.begin(), message.end());
  const std::string taken_as = TakenAs(message);
  if (again) {
    ++summary_.packets_taken_twice;
    if (in_loader_) ++summary_.loader_requests_taken_twice;
    summary_.taken_twice.push_back(
        taken_as == last_taken_as_ ? taken_as : last_taken_as_ + " taken again as " + taken_as);
  }
  if (again && in_loader_ && !pending_write_) {
    const auto request = DecodeReproRequest(message);
    if (request && request->op == kReproOpCall) ++summary_.routine_calls_run_twice;
  }
  last_message_.emplace(message.begin(), message.end());
  last_taken_as_ = taken_as;
  last_answered_ = false;
  return in_loader_ ? OnRequest(message) : OnCommand(message);
}

std::string Organizer::TakenAs(std::span<const uint8_t> message) const {
  if (!in_loader_) {
    // A command by its text, as far as that is printable.
    std::string text;
    for (const uint8_t byte : message) {
      if (byte < 0x20 || byte > 0x7E) break;
      text.push_back(static_cast<char>(byte));
    }
    return "command " + text;
  }
  if (pending_write_)
    return "write data " + Hex4(pending_write_->param1) + "+" + Hex4(message.size());
  const auto request = DecodeReproRequest(message);
  if (!request) return "bad request";
  switch (request->op) {
    case kReproOpReady:
      return "ready query";
    case kReproOpRead:
      return "read " + Hex4(request->param1) + "+" + Hex4(request->param2);
    case kReproOpWrite:
      return "write request " + Hex4(request->param1) + "+" + Hex4(request->param2);
    case kReproOpCall:
      return "call " + Hex4(request->entry);
    default:
      return "bad request";
  }
}

void Organizer::FlashProgrammed() {
  summary_.flash_banks_programmed = memory_.banks_erased();
  summary_.blocks_programmed_twice = memory_.programmed_twice();
}

std::optional<Message> Organizer::OnHostOpen() {
  ++summary_.host_opens;
  // The loader does not know the port was reopened; it keeps its speed.
  if (in_loader_) return std::nullopt;
  SetSpeed(wire::kPowerOnSpeed);
  Message opening(config_.opening_message.begin(), config_.opening_message.end());
  opening.push_back(0);
  return opening;
}

// The restart is a power-on: the opening message goes out when the host next
// opens the port, not on the port the update still holds (at another speed).
void Organizer::Restart() {
  in_loader_ = false;
  pending_write_.reset();
  unlocked_ = false;
  summary_.mode = "normal";
  SetSpeed(wire::kPowerOnSpeed);
  ReadSystemLines();
}

// A new run: what it takes from now on is not compared with what came before.
void Organizer::PowerOn() {
  memory_.PowerOn();
  last_message_.reset();
  in_loader_ = StartupJumpInFlash();
  pending_write_.reset();
  unlocked_ = false;
  busy_left_ = config_.busy_replies;
  refuse_next_.reset();
  busy_for_good_ = false;
  summary_.mode = in_loader_ ? "loader" : "normal";
  summary_.faults_fired.push_back(std::string("power-on into the ") +
                                  (in_loader_ ? "loader" : "system"));
  SetSpeed(wire::kPowerOnSpeed);
  ReadSystemLines();
}

bool Organizer::StartupJumpInFlash() const {
  constexpr uint8_t kJumpOpcode = 0x18;  // the first byte of the two-byte relative jump
  const auto& flash = memory_.flash();
  const uint32_t at = config_.startup_jump_at;
  return at != 0 && at < flash.size() && flash[at] == kJumpOpcode;
}

void Organizer::ReadSystemLines() {
  // The system names itself; flash without a record keeps the old lines.
  const auto& flash = memory_.flash();
  if (auto lines = DecodeSystemRecord(std::span(flash).subspan(kSystemRecordOffset))) {
    system_line1_ = lines->first;
    system_line2_ = lines->second;
  }
  summary_.system_line1 = system_line1_;
  summary_.system_line2 = system_line2_;
}

void Organizer::RefuseNextRequest(uint8_t status) {
  refuse_next_ = status;
}

void Organizer::StayBusy() {
  busy_for_good_ = true;
}

}  // namespace orgsim
