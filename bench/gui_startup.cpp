// Start-up of vq3upd's window on a machine whose COM ports do not exist
// (COM1 .. COM9 are links to nothing in a private $XDG_CONFIG_HOME), as the
// program does it: the application object, the library bound, the port scan,
// the settings read, the window shown and drawn. Prints the whole start-up,
// the port scan's share (the time inside TPXOpen and TPXClose), a second
// start-up in the same process (fonts and plug-ins loaded), and the peak
// resident memory of the process.
// Goals: start-up with the port scan < 1 s; peak memory modest (tens of MB).
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "updater/core/workflow/command_library.h"
#include "updater/gui/desktop_program.h"
#include "updater/gui/message_box.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The real library, with the time spent opening and closing ports summed.
class TimedLibrary : public vq3::LoadedCommandLibrary {
 public:
  using LoadedCommandLibrary::LoadedCommandLibrary;
  bool TPXOpen(const std::string& port) override {
    const Clock::time_point start = Clock::now();
    const bool opened = LoadedCommandLibrary::TPXOpen(port);
    scan += Clock::now() - start;
    return opened;
  }
  void TPXClose() override {
    const Clock::time_point start = Clock::now();
    LoadedCommandLibrary::TPXClose();
    scan += Clock::now() - start;
  }
  Clock::duration scan{};
};

struct Figures {
  double startup_ms, scan_ms;
};

Figures StartWindow(const std::string& settings) {
  const Clock::time_point start = Clock::now();
  TimedLibrary library({platform::ProgramDirectory()});
  vq3gui::DesktopProgram program(library);
  vq3::StartupOptions options;
  options.settings_path = settings;
  program.Start(options);
  if (!QTest::qWaitForWindowExposed(&program.window()))
    std::fprintf(stderr, "window never shown\n");
  program.window().repaint();
  return {Ms(Clock::now() - start), Ms(library.scan)};
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point process_start = Clock::now();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string pattern = (fs::temp_directory_path() / "vq3bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  fs::create_directories(root / "config/vq3upd/ports");
  for (int n = 1; n <= 9; ++n) {
    fs::create_symlink(root / "absent", root / ("config/vq3upd/ports/COM" + std::to_string(n)));
  }
  const platform::Expected<orgsim::Kit> kit = orgsim::WriteKit((root / "kit").string(), 72, false);
  if (!kit) {
    std::fprintf(stderr, "bench_gui_startup: %s\n", kit.error().c_str());
    return 1;
  }
  // A box would wait for a person; start-up must not show one here.
  bool box_shown = false;
  vq3gui::SetMessageBoxHook([&](QMessageBox&) {
    box_shown = true;
    return QMessageBox::Ok;
  });

  const Clock::time_point app_start = Clock::now();
  QApplication app(argc, argv);
  const double app_ms = Ms(Clock::now() - app_start);
  const Figures cold = StartWindow(kit->ini_path);
  const double total_ms = Ms(Clock::now() - process_start);
  const Figures warm = StartWindow(kit->ini_path);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("application object:                %8.1f ms\n", app_ms);
  std::printf("first window start-up:             %8.1f ms (port scan COM1..COM9 %.1f ms)\n",
              cold.startup_ms, cold.scan_ms);
  std::printf("from process start to window shown: %7.1f ms   goal < 1000 ms\n", total_ms);
  std::printf("second window start-up:            %8.1f ms (port scan %.1f ms)\n", warm.startup_ms,
              warm.scan_ms);
  std::printf("peak resident memory:              %8.1f MB\n", usage.ru_maxrss / 1024.0);
  vq3gui::SetMessageBoxHook(nullptr);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (box_shown) {
    std::fprintf(stderr, "bench_gui_startup: start-up reported a failure\n");
    return 1;
  }
  return 0;
}
