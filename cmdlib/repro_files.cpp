#include "cmdlib/repro_files.h"

#include "cmdlib/cmdlib_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdlib/progress.h"
#include "cmdlib/repro_engine.h"
#include "platform/unique_fd.h"

namespace tpx {
namespace {

// Both patch bytes must lie in the staged 64 KB: a `_JREPROG` at 0xFFFF would
// put the displacement into flash bank 8, which only a wrong map can ask for.
bool PatchFitsStagedImage() {
  if (Low16(Engine().symbols[kJReprog].address) + 1u < kStagedSize) return true;
  TraceText("Start-up patch outside the first 64KB.\n");
  return false;
}

uint64_t FileLength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  long length = std::ftell(file);
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, const char* what) {
  // O_NONBLOCK: the open of a FIFO does not wait for a writer; O_NOCTTY: a
  // terminal named by mistake does not become the process's own.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  const bool known = fd ? fstat(fd.get(), &st) == 0 : stat(path.c_str(), &st) == 0;
  if (known && !S_ISREG(st.st_mode)) {
    TraceText((std::string(what) + " file " + path + " is not a regular file.\n").c_str());
    return nullptr;
  }
  if (!fd || !known) return nullptr;
  std::FILE* file = fdopen(fd.get(), "rb");
  if (file != nullptr) (void)fd.release();  // the stream owns it now
  return file;
}

uint16_t Low16(int32_t address) {
  return static_cast<uint16_t>(address & 0xFFFF);
}

bool LoadFromStreams(std::FILE* rom, uint64_t rom_length, std::FILE* map) {
  ResetSymbolTable();
  if (!ReadRomDescription(rom, rom_length)) return false;
  if (!ScanMap(rom, rom_length, map)) return false;
  if (!PatchFitsStagedImage()) return false;
  return SumImage(rom);
}

bool LoadReproFiles(const char* rom_path, const char* map_path, int32_t port, int32_t baud) {
  EngineState& engine = Engine();
  engine.enginePort = port;
  engine.rom.romPath = rom_path;
  ResetSymbolTable();
  std::FILE* rom = OpenRegularFile(rom_path, "ROM");
  if (rom == nullptr) return false;
  std::FILE* map = OpenRegularFile(map_path, "MAP");
  if (map == nullptr) {
    std::fclose(rom);
    return false;
  }
  bool loaded = LoadFromStreams(rom, FileLength(rom), map);
  std::fclose(rom);
  std::fclose(map);
  if (!loaded) {
    ReleaseReproFiles();
    return false;
  }
  engine.transferBaud = baud;
  PostProgress(kProgressTotal, static_cast<intptr_t>(engine.rom.imageLength / kBlockSize));
  TraceText(tpx_text::kInitPassed);
  return true;
}

void ReleaseReproFiles() {
  for (MapSymbol& symbol : Engine().symbols) {
    symbol.image.clear();
    symbol.image.shrink_to_fit();
  }
  Engine().rom.romPath.clear();
}

}  // namespace tpx
