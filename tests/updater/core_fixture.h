// A settings folder with a default ROM image and map, the user's state in a
// temporary folder, and the main window's core over the recording fakes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/updater/core_fakes.h"
#include "updater/core/store/remembered_ports.h"
#include "updater/core/workflow/update_form.h"

namespace vq3test {

constexpr char kServedEntry[] = "A=TR-150,SYSTEM V1.00,1999/04/01,new.rom,new.map\n";

inline std::string IniWith(const std::string& settings, const std::string& rom_file_section) {
  return "[Settings]\n" + settings + "\n[Default]\nROM=default.rom\nMAP=default.map\n[ROM FILE]\n" +
         rom_file_section;
}

// The remembered ports, the newest first, joined by commas ("" for none).
inline std::string Remembered() {
  std::string names;
  for (const vq3::RememberedPort& e : vq3::ReadRememberedPorts()) {
    names += (names.empty() ? "" : ",") + e.port;
  }
  return names;
}

// An entry as an interrupted update leaves it; `when` orders the entries.
inline void Remember(const std::string& port, int64_t when = 1700000000,
                     const std::string& log = "") {
  std::string error;
  const platform::Status remembered = vq3::RememberPort({port, when, log});
  ASSERT_TRUE(remembered) << remembered.error();
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    for (const char* name : {"default.rom", "default.map", "new.rom", "new.map"}) {
      dir_.Write(name, "x");
    }
    dir_.Write("VQ3UPD.ini", IniWith("BaudRate=38400", kServedEntry));
  }

  // Start-up as the program does it, then the log is cleared for the update.
  void Start() {
    form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
    vq3::StartupOptions options;
    options.program_directory = dir_.path();
    options.program_name = "vq3upd";
    form_->FormCreate(options);
    form_->notice = [this](const std::string& text) { notices_.push_back(text); };
    log_.clear();
  }
  vq3::Outcome Update() { return form_->BtnUpdateClick(); }
  std::string File(const std::string& name) const { return dir_ / name; }

  std::vector<std::string> log_;
  std::vector<std::string> notices_;  // what the terminal would print beside the boxes
  TempDir dir_;
  ScopedEnv state_home_{"XDG_STATE_HOME", dir_ / "state"};
  FakeLibrary library_{log_};
  FakeUi ui_{log_};
  std::unique_ptr<vq3::TKW40Update> form_;
};

}  // namespace vq3test
