/*
 * Reads, writes and removes the remembered port in the user's state folder; reading keeps only the
 * text before any zero byte or line break, cut to 255 characters.
 */
#include "updater/core/prev_port.h"

#include "platform/user_state.h"

namespace vq3 {

std::string ReadPrevPort() {
  std::optional<std::string> text = platform::ReadStateFile(kPrevPortFile);
  if (!text) return {};
  std::string port = text->substr(0, text->find_first_of(std::string("\0\r\n", 3)));
  return port.substr(0, kPrevPortLimit);
}

bool WritePrevPort(const std::string& port, std::string* error) {
  return platform::WriteStateFile(kPrevPortFile, port, error);
}

bool ForgetPrevPort() { return platform::RemoveStateFile(kPrevPortFile); }

}  // namespace vq3
