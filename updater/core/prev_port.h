// The port of the last update whose reprogramming was interrupted, kept in
// the user's state folder ($XDG_STATE_HOME/vq3upd/PrevPort) and written
// atomically. Written only after such an update, read only by "Detect",
// removed after a successful update.
#pragma once

#include <string>

namespace vq3 {

constexpr char kPrevPortFile[] = "PrevPort";
constexpr size_t kPrevPortLimit = 255;  // what a 256-byte buffer and its zero hold

// The remembered port, or "" when there is none. The text ends at the first
// zero byte or line break (a hand-edited file keeps working) and at 255
// characters.
std::string ReadPrevPort();
bool WritePrevPort(const std::string& port, std::string* error);
// Forgets the port; true when nothing is remembered afterwards.
bool ForgetPrevPort();

}  // namespace vq3
