// vq3upd: the desktop program. Exit status 0, or -1 when the main window's
// creation or the event loop fails, as the original ends.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "updater/core/command_library.h"
#include "updater/gui/desktop_program.h"

#ifndef VQ3UPD_VERSION
#define VQ3UPD_VERSION "0.0.0"
#endif

namespace {

// --help and --version need no display, so they are answered before the
// application connects to one.
bool AnswerWithoutDisplay(int argc, char** argv, int* status) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  std::string error;
  const std::optional<vq3gui::Arguments> parsed = vq3gui::ParseArguments(arguments, &error);
  if (parsed && parsed->help) {
    std::fputs(vq3gui::kUsage, stdout);
  } else if (parsed && parsed->version) {
    std::printf("vq3upd %s\n", VQ3UPD_VERSION);
  } else {
    return false;
  }
  *status = 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (AnswerWithoutDisplay(argc, argv, &status)) return status;
  try {
    QApplication app(argc, argv);
    QApplication::setApplicationName("vq3upd");
    QApplication::setApplicationVersion(VQ3UPD_VERSION);
    QGuiApplication::setDesktopFileName("vq3upd");
    // Qt's own options (-platform, -style, ...) are gone from the list now.
    std::string error;
    const std::optional<vq3gui::Arguments> arguments =
        vq3gui::ParseArguments(QApplication::arguments(), &error);
    if (!arguments) {
      std::fprintf(stderr, "vq3upd: %s\n%s", error.c_str(), vq3gui::kUsage);
      return 2;
    }
    vq3::LoadedCommandLibrary library(vq3::CommandLibraryFolders());
    vq3gui::DesktopProgram program(library);
    vq3::StartupOptions startup;
    startup.settings_path = arguments->settings;
    program.Start(startup);
    return QApplication::exec() == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
