// The port the command library holds open to the organizer, owned: a probe
// hands it to the workflow, and whoever holds it says how the organizer is
// left. An owner that ends still holding it closes the port, sending nothing
// (which way to leave the organizer is the workflow's choice, never a guess),
// so no way out of a run can leave the port open.
#pragma once

#include <string>
#include <utility>

#include "updater/core/workflow/command_library.h"

namespace vq3 {

class OrganizerLink {
 public:
  OrganizerLink() = default;
  ~OrganizerLink() { Close(); }
  OrganizerLink(OrganizerLink&& other) noexcept
      : library_(std::exchange(other.library_, nullptr)) {}
  // Takes the other's port, closing its own first.
  OrganizerLink& operator=(OrganizerLink&& other) noexcept {
    if (this != &other) {
      Close();
      library_ = std::exchange(other.library_, nullptr);
    }
    return *this;
  }
  OrganizerLink(const OrganizerLink&) = delete;
  OrganizerLink& operator=(const OrganizerLink&) = delete;

  // Opens `port` through `library`, closing what was held first; false, with
  // nothing held, when it did not open (the library tells why).
  [[nodiscard]] bool Open(CommandLibrary& library, const std::string& port) {
    Close();
    if (!library.TPXOpen(port)) return false;
    library_ = &library;
    return true;
  }

  bool held() const { return library_ != nullptr; }

  // Ends the organizer's link mode (nothing written) and closes the port:
  // how a declined or refused update leaves it.
  void Leave() {
    if (library_ == nullptr) return;
    library_->TPXWsysQuit();
    Close();
  }

  // Closes the port alone: the organizer stays as it is (in its loader,
  // restarting, or silent).
  void Close() {
    if (CommandLibrary* library = std::exchange(library_, nullptr)) library->TPXClose();
  }

 private:
  CommandLibrary* library_ = nullptr;
};

}  // namespace vq3
