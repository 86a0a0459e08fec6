/*
 * Models the organizer's 16-bit address space. Locate maps each address to a byte of flash, of a
 * RAM bank or of work RAM, and Read and Write go through it byte by byte. The Select calls move
 * the bank window. ProgramFlash is the only way to change flash: it erases each bank at its first
 * programming in a run and marks each programmed byte so that repeats are caught. PowerOn starts a
 * new run and leaves flash contents as they are.
 */
#include "orgsim/address_space.h"

#include <algorithm>

namespace orgsim {

AddressSpace::AddressSpace(uint32_t flash_banks, std::vector<uint8_t> initial_flash,
                           bool twice_corrupts)
    : flash_(std::move(initial_flash)),
      erased_(flash_banks, false),
      programmed_(size_t{flash_banks} * kBankSize, false),
      twice_corrupts_(twice_corrupts),
      ram_banks_(kRamBanks * kBankSize, 0),
      work_ram_(kAddressSpace - kWorkRamStart, 0) {
  // A short image is padded with erased bytes up to whole banks, and a long one is cut down to
  // them.
  flash_.resize(size_t{flash_banks} * kBankSize, kErasedByte);
  // With fewer than six flash banks, bank 5 does not exist, so the window starts on bank 0.
  if (window_bank_ >= flash_banks) window_bank_ = 0;
}

void AddressSpace::PowerOn() {
  // Flash contents survive a power cycle; only the run's erase and programming marks are cleared.
  std::fill(erased_.begin(), erased_.end(), false);
  std::fill(programmed_.begin(), programmed_.end(), false);
  std::fill(ram_banks_.begin(), ram_banks_.end(), 0);
  std::fill(work_ram_.begin(), work_ram_.end(), 0);
  window_on_ram_ = false;
  window_bank_ = kPowerOnWindowBank < flash_banks() ? kPowerOnWindowBank : 0;
}

bool AddressSpace::SelectRamBank(uint32_t bank) {
  if (bank >= kRamBanks) return false;
  window_on_ram_ = true;
  window_bank_ = bank;
  return true;
}

bool AddressSpace::SelectFlashBank(uint32_t bank) {
  if (bank >= flash_banks()) return false;
  window_on_ram_ = false;
  window_bank_ = bank;
  return true;
}

AddressSpace::Cell AddressSpace::Locate(uint32_t address) const {
  if (address < kWindowStart) return {Cell::kFlash, address};
  if (address < kWorkRamStart) {
    // Example: with flash bank 5 selected, 0xA010 lands on flash offset 0xA010, so the window
    // continues the fixed flash; with RAM bank 2 selected, it lands on RAM byte 0x4010.
    const uint32_t offset = window_bank_ * kBankSize + (address - kWindowStart);
    return {window_on_ram_ ? Cell::kRam : Cell::kFlash, offset};
  }
  if (address < kAddressSpace) return {Cell::kWork, address - kWorkRamStart};
  return {Cell::kNone, 0};
}

std::optional<std::vector<uint8_t>> AddressSpace::Read(uint32_t address, uint32_t length) const {
  // The bounds are checked without overflow, and a zero length at any address up to 0x10000 gives
  // an empty vector.
  if (address > kAddressSpace || length > kAddressSpace - address) return std::nullopt;
  std::vector<uint8_t> out(length);
  for (uint32_t i = 0; i < length; ++i) {
    const Cell cell = Locate(address + i);
    switch (cell.kind) {
      case Cell::kFlash:
        // Fixed flash addresses past a small flash image read as erased.
        out[i] = cell.index < flash_.size() ? flash_[cell.index] : kErasedByte;
        break;
      case Cell::kRam:
        out[i] = ram_banks_[cell.index];
        break;
      case Cell::kWork:
        out[i] = work_ram_[cell.index];
        break;
      case Cell::kNone:
        return std::nullopt;
    }
  }
  return out;
}

bool AddressSpace::Write(uint32_t address, std::span<const uint8_t> data) {
  if (address > kAddressSpace || data.size() > kAddressSpace - address) return false;
  // Every byte is checked before any is written, so a range that touches flash writes nothing.
  for (uint32_t i = 0; i < data.size(); ++i) {
    const Cell::Kind kind = Locate(address + i).kind;
    if (kind != Cell::kRam && kind != Cell::kWork) return false;
  }
  for (uint32_t i = 0; i < data.size(); ++i) {
    const Cell cell = Locate(address + i);
    (cell.kind == Cell::kRam ? ram_banks_ : work_ram_)[cell.index] = data[i];
  }
  return true;
}

bool AddressSpace::ProgramFlash(uint32_t offset, std::span<const uint8_t> data) {
  if (offset > flash_.size() || data.size() > flash_.size() - offset) return false;
  bool twice = false;
  for (size_t i = 0; i < data.size(); ++i) {
    const size_t at = offset + i;
    const size_t bank = at / kBankSize;
    // The first programming in a run erases the whole bank, so bytes of that bank outside `data`
    // also become 0xFF.
    if (!erased_[bank]) {
      const auto first = static_cast<std::ptrdiff_t>(bank * kBankSize);
      std::fill_n(flash_.begin() + first, kBankSize, kErasedByte);
      std::fill_n(programmed_.begin() + first, kBankSize, false);
      erased_[bank] = true;
    }
    // Clearing more bits of a programmed byte is how NOR flash is meant to
    // be written over (the start-up jump is removed so); the same value
    // again, or one that needs an erased bit, is the byte programmed twice.
    const bool clears_only = (data[i] & ~flash_[at]) == 0 && data[i] != flash_[at];
    // Example: a byte at 0xF0 that takes 0x30 only clears bits and reads 0x30. Taking 0x3C needs
    // bits the byte lacks, so it counts as programmed twice and reads 0x30, or 0x00 with
    // twice_corrupts_.
    if (programmed_[at] && !clears_only) {
      twice = true;
      flash_[at] = twice_corrupts_ ? 0x00 : flash_[at] & data[i];
    } else if (programmed_[at]) {
      flash_[at] &= data[i];
    } else {
      flash_[at] &= data[i];
      programmed_[at] = true;
    }
  }
  // Counted once per call, however many bytes in it were repeated.
  if (twice) ++programmed_twice_;
  return true;
}

bool AddressSpace::ProgramRamBanksToFlash() {
  // Copies all 64 KB of RAM banks to flash offset 0; returns false when flash has fewer than eight
  // banks.
  return ProgramFlash(0, ram_banks_);
}

uint32_t AddressSpace::banks_erased() const {
  return static_cast<uint32_t>(std::count(erased_.begin(), erased_.end(), true));
}

}  // namespace orgsim
