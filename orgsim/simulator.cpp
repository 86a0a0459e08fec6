#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "orgsim/folders.h"
#include "orgsim/link_session.h"
#include "orgsim/orgsim.h"
#include "orgsim/pty_line.h"
#include "platform/serial.h"

namespace orgsim {

class SimulatorImpl {
 public:
  explicit SimulatorImpl(Config config)
      : config_(std::move(config)),
        organizer_(config_),
        line_(config_.pacing, std::chrono::milliseconds(config_.reply_hold_ms), lock_, counters_),
        session_(config_, organizer_, line_, clock_, lock_, counters_) {}

  platform::Status Start() {
    if (started_) return platform::Failure{"the simulator is already running"};
    if (platform::Status opened = line_.Open(); !opened) return opened;
    started_ = true;
    thread_ = std::thread([this] {
      // The pseudo-terminal blocks in every operation, so the session never
      // suspends: it has ended when Start returns.
      Task<> session = session_.Run();
      session.Start();
      finished_ = true;
    });
    return platform::Succeeded();
  }

  void Stop() {
    if (thread_.joinable()) {
      line_.RequestStop();
      thread_.join();
    }
    line_.HangUp();  // the host sees the organizer go away
    finished_ = true;
    RemoveLink();
  }

  platform::Status LinkAs(const std::string& name);

  std::mutex lock_;
  Counters counters_;
  Config config_;
  Organizer organizer_;
  SteadyClock clock_;
  PtyLine line_;
  LinkSession session_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  bool started_ = false;
  std::string link_path_;

 private:
  void RemoveLink() {
    char target[4096];
    const ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
    // Only our own link goes: a later simulator may have taken the name.
    if (!link_path_.empty() && n > 0 &&
        std::string(target, static_cast<size_t>(n)) == line_.slave_path()) {
      unlink(link_path_.c_str());
    }
    link_path_.clear();
  }
};

platform::Status SimulatorImpl::LinkAs(const std::string& name) {
  if (line_.slave_path().empty()) return platform::Failure{"the simulator has not been started"};
  // The host's own rule names the link, so both sides always agree on it.
  const std::string path = platform::PortLinkPath(name);
  if (path.empty()) {
    // Without a home no name has a link; otherwise this name is not COMn.
    const bool homeless = platform::PortLinkPath("COM1").empty();
    return platform::Failure{
        homeless ? "neither XDG_CONFIG_HOME nor HOME is set, so the host looks up no port link"
                 : "port name \"" + name + "\" is not COM1 to COM256, the names the host links"};
  }
  if (platform::Status made = MakeFolders(path.substr(0, path.rfind('/')), 0700); !made) {
    return made;
  }
  const std::string temporary = path + ".orgsim-" + std::to_string(getpid());
  unlink(temporary.c_str());
  // A new link replaces an old one in one step.
  if (symlink(line_.slave_path().c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    const int why = errno;
    unlink(temporary.c_str());
    return platform::Failure{"cannot link " + path + ": " + std::strerror(why)};
  }
  link_path_ = path;
  return platform::Succeeded();
}

Simulator::Simulator(Config config) : impl_(std::make_unique<SimulatorImpl>(std::move(config))) {}

Simulator::~Simulator() {
  Stop();
}

platform::Status Simulator::Start() {
  return impl_->Start();
}

std::string Simulator::SlavePath() const {
  return impl_->line_.slave_path();
}

platform::Status Simulator::LinkAs(const std::string& port_name) {
  return impl_->LinkAs(port_name);
}

void Simulator::Stop() {
  impl_->Stop();
}

bool Simulator::Finished() const {
  return impl_->finished_;
}

Summary Simulator::GetSummary() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  Summary summary = impl_->organizer_.summary();
  summary.bytes_lost_to_speed_mismatch = impl_->line_.bytes_lost();
  summary.traffic = impl_->counters_;
  return summary;
}

Counters Simulator::GetCounters() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  return impl_->counters_;
}

std::vector<uint8_t> Simulator::Flash() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  return impl_->organizer_.memory().flash();
}

}  // namespace orgsim
