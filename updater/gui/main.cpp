// vq3upd: the desktop program. Exit status 0, 2 for a command line it does
// not take, or -1 when the main window's creation or the event loop fails,
// as the original ends.
#include <QApplication>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/outside_text.h"
#include "updater/core/workflow/command_library.h"
#include "updater/gui/desktop_program.h"

#ifndef VQ3UPD_VERSION
#define VQ3UPD_VERSION "0.0.0"
#endif

namespace {

// Qt's own options, which QApplication takes out of the command line: those
// that take a value (-platform xcb, -style=Fusion) and those that do not.
// Either spelling, "-name" or "--name", is Qt's.
const char* const kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger",
};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The command line without Qt's options, as QApplication would leave it, as
// the bytes it was given: a file's name need not be UTF-8.
std::vector<std::string> WithoutQtOptions(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string name = argument;
    if (name.rfind("--", 0) == 0) name.erase(0, 1);
    bool qt = false;
    if (i > 0 && name.rfind('-', 0) == 0) {
      name.erase(0, 1);
      const std::string bare = name.substr(0, name.find('='));
      for (const char* option : kQtOptionsWithValue) {
        if (bare != option) continue;
        qt = true;
        if (name.find('=') == std::string::npos && i + 1 < argc) ++i;  // its value
      }
      for (const char* flag : kQtFlags) qt = qt || name == flag;
    }
    if (!qt) arguments.push_back(argument);
  }
  return arguments;
}

// The command line is read before the application connects to a display:
// --help and --version need none, and a wrong argument is a usage error
// (status 2), not a failure to find a display.
std::optional<int> AnswerWithoutDisplay(int argc, char** argv) {
  const platform::Expected<vq3gui::Arguments> parsed =
      vq3gui::ParseArguments(WithoutQtOptions(argc, argv));
  if (!parsed) {
    std::fprintf(stderr, "vq3upd: %s\n%s", platform::OutsideText(parsed.error()).c_str(),
                 vq3gui::kUsage);
    return 2;
  }
  if (parsed->help) {
    std::fputs(vq3gui::kUsage, stdout);
    return 0;
  }
  if (parsed->version) {
    std::printf("vq3upd %s\n", VQ3UPD_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = AnswerWithoutDisplay(argc, argv)) return *status;
  try {
    QApplication app(argc, argv);
    QApplication::setApplicationName("vq3upd");
    QApplication::setApplicationVersion(VQ3UPD_VERSION);
    QGuiApplication::setDesktopFileName("vq3upd");
    // Qt's own options (-platform, -style, ...) are gone from argv now.
    // QApplication::arguments() would have decoded the rest, a byte that is
    // not UTF-8 becoming U+FFFD: the window reads the bytes the terminal
    // front end reads.
    const platform::Expected<vq3gui::Arguments> arguments =
        vq3gui::ParseArguments(std::vector<std::string>(argv, argv + argc));
    if (!arguments) {
      std::fprintf(stderr, "vq3upd: %s\n%s", platform::OutsideText(arguments.error()).c_str(),
                   vq3gui::kUsage);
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
