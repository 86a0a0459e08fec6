#include "orgsim/reply_hold.h"

#include <algorithm>

namespace orgsim {

void ReplyHold::Arrive(uint8_t byte, SimClock::time_point at) {
  const bool filling = !buffers_.empty() && buffers_.back().bytes.size() < kBufferBytes &&
                       at < buffers_.back().release;
  if (!filling) buffers_.push_back({{}, at + latency_});
  Buffer& buffer = buffers_.back();
  buffer.bytes.push_back(byte);
  if (buffer.bytes.size() == kBufferBytes) buffer.release = std::min(buffer.release, at);
}

std::optional<SimClock::time_point> ReplyHold::NextRelease() const {
  if (buffers_.empty()) return std::nullopt;
  return buffers_.front().release;
}

void ReplyHold::Release(SimClock::time_point now, std::vector<uint8_t>* out) {
  while (!buffers_.empty() && buffers_.front().release <= now) {
    const std::vector<uint8_t>& bytes = buffers_.front().bytes;
    out->insert(out->end(), bytes.begin(), bytes.end());
    buffers_.pop_front();
  }
}

}  // namespace orgsim
