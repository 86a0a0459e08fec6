// vq3upd-cli's own pieces: the command line, the output modes fed by the
// progress dialog and the trace texts, and what sysfs tells of a USB port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows.h"
#include "tests/updater/core_fixture.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/port_list.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/progress_dialog.h"

namespace vq3cli {
namespace {

TEST(CliOptions, ParsesWhatTheHelpPromises) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string port;
  } cases[] = {
      {{}, true, "Detect"},
      {{"--port", "DETECT"}, true, "Detect"},
      {{"--port", "/dev/ttyUSB0", "--confirm", "--json"}, true, "/dev/ttyUSB0"},
      {{"--port"}, false, ""},
      {{"--port", ""}, false, ""},
      {{"--settings"}, false, ""},
      {{"--bogus"}, false, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = ParseOptions(c.args, &error);
    ASSERT_EQ(options.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    if (c.ok) {
      EXPECT_EQ(options->port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(CliOutput, JsonStringsEscapeEverythingJsonForbids) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
  EXPECT_TRUE(IsCounterText("001F k\n"));
  EXPECT_TRUE(IsCounterText("0003 = try\n"));
  EXPECT_FALSE(IsCounterText("Finish.\n"));
  EXPECT_FALSE(IsCounterText("chksum = 1DF2\n"));
}

// Drives a terminal UI the way an update does and returns what it printed.
std::string Drive(OutputMode mode) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  TerminalUi ui(mode, "COM7", false, out, err);
  vq3::TPatProgress dialog;
  dialog.changed = [&] { ui.ProgressChanged(dialog); };
  ui.TraceText("COM1: no such serial port.\n");  // the port search: not a step
  dialog.Show(true);
  dialog.SetStatusText("Sending...");
  ui.TraceText("Init passed.\n");
  const uint32_t id = dialog.ProgressMsgId();
  dialog.WndProc(id, 2, 20);
  for (int kb = 0; kb < 20; ++kb) {
    ui.TraceText("0000 k\n");
    dialog.WndProc(id, 1, kb);
  }
  ui.TraceText("Finish.\n");
  dialog.Show(false);
  ui.ShowMessage("The update was successfully completed.", "System update", 0x40, "");
  ui.Outcome("updated", 0, "/logs/x.log");
  std::string text;
  std::rewind(out);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  std::fclose(err);
  return text;
}

TEST(CliOutput, PipeGetsPlainLinesEachStepAndEachTenPercent) {
  EXPECT_EQ(Drive(OutputMode::kPlain),
            "Init passed.\n"
            "progress   5 %  1 / 20 KB\n"
            "progress  10 %  2 / 20 KB\n"
            "progress  20 %  4 / 20 KB\n"
            "progress  30 %  6 / 20 KB\n"
            "progress  40 %  8 / 20 KB\n"
            "progress  50 %  10 / 20 KB\n"
            "progress  60 %  12 / 20 KB\n"
            "progress  70 %  14 / 20 KB\n"
            "progress  80 %  16 / 20 KB\n"
            "progress  90 %  18 / 20 KB\n"
            "progress 100 %  20 / 20 KB\n"
            "Finish.\n"
            "System update\nThe update was successfully completed.\n");
}

TEST(CliOutput, JsonGivesOneObjectALineAndNothingElse) {
  const std::string text = Drive(OutputMode::kJson);
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    start = end + 1;
    ++lines;
  }
  EXPECT_NE(text.find("{\"event\":\"step\",\"text\":\"Init passed.\"}"), std::string::npos);
  EXPECT_NE(text.find("{\"event\":\"progress\",\"kb\":20,\"total_kb\":20,\"percent\":100}"),
            std::string::npos);
  EXPECT_NE(text.find("{\"event\":\"outcome\",\"outcome\":\"updated\",\"exit_code\":0,\"log\":"
                      "\"/logs/x.log\"}"),
            std::string::npos);
  EXPECT_EQ(lines, 15u);  // 2 steps, 11 progress (the first kilobyte and each 10 %), message, outcome
}

TEST(CliOutput, TerminalRedrawsOneLineInPlace) {
  const std::string text = Drive(OutputMode::kTerminal);
  EXPECT_NE(text.find("\r\033[KCOM7  Finish.  [########################] 100 %  20/20 KB"),
            std::string::npos);
  EXPECT_EQ(text.find("Init passed.\n"), std::string::npos) << "steps replace each other";
}

TEST(PortList, UsbAdapterIsDescribedFromSysfs) {
  vq3test::ScopedTempDir sys;
  const std::string device = sys.path() + "/devices/pci0/usb1/1-2";
  std::filesystem::create_directories(device + "/1-2:1.0/ttyUSB0");
  std::filesystem::create_directories(sys.path() + "/class/tty");
  std::filesystem::create_directory_symlink(device + "/1-2:1.0/ttyUSB0",
                                            sys.path() + "/class/tty/ttyUSB0");
  std::filesystem::create_directory_symlink(device + "/1-2:1.0", device + "/1-2:1.0/ttyUSB0/device");
  std::ofstream(device + "/idVendor") << "0403\n";
  std::ofstream(device + "/manufacturer") << "FTDI\n";
  std::ofstream(device + "/product") << "FT232R USB UART\n";
  std::ofstream(device + "/serial") << "A1B2C3\n";
  const UsbInfo usb = DescribeUsbTty("/dev/ttyUSB0", sys.path());
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.serial, "A1B2C3");
  EXPECT_EQ(DescribeUsbTty("/dev/ttyS0", sys.path()).product, "") << "not a USB port";
}

}  // namespace
}  // namespace vq3cli
