// The command library's one connection to the organizer: the bound entry
// points of the link library and the open port.
#pragma once

#include <cstdint>
#include <functional>

#include "cmdlib/cmdlib_exports.h"
#include "linklib/linklib_exports.h"

namespace tpx {

constexpr int32_t kNoPort = ZEP_INVALID_PORT;
// Line speed of a freshly opened port until TPXSetSpeed changes it.
constexpr uint32_t kDefaultBaudRate = 9600;

// Overall limit, in seconds, of the system-command exchanges. Each packet is
// already bounded by the link library's own limits (at worst some 80 s to
// send one and 100 s to receive one, over its two attempts), so this only
// ends an organizer that keeps sending packets; commands and their replies
// are a packet each. The device-information block, up to 256 packets, has a
// limit of its own (kQimAllTimeoutMs).
constexpr int32_t kCommandTimeoutSeconds = 60;

// Name -> entry point; null when the name is missing.
using SymbolResolver = std::function<void*(const char* name)>;

// The link library's entry points that a connection binds: one for each row
// of linklib_exports.def but the `unbound` ones, in its order. An optional
// one is null when the link library lacks it: without ZEPGetOpenRefusal the
// reason a port did not open is not known (TPXGetOpenRefusal returns 0);
// without ZEPPortGone a port that went away reads as an organizer that
// stopped answering.
#define ZEP_FIELD_required(name) name##Fn name = nullptr;
#define ZEP_FIELD_optional(name) name##Fn name = nullptr;
#define ZEP_FIELD_unbound(name)
struct LinkLibraryEntryPoints {
#define ZEP_EXPORT(binding, result, name, parameters) ZEP_FIELD_##binding(name)
#include "linklib/linklib_exports.def"
#undef ZEP_EXPORT
};
#undef ZEP_FIELD_required
#undef ZEP_FIELD_optional
#undef ZEP_FIELD_unbound

// The entry points are the connection's own fields, as its users call them
// (`c.SendZep1Packet(...)`).
class CommandConnection : public LinkLibraryEntryPoints {
 public:
  explicit CommandConnection(uint32_t owner_window) : ownerWindow(owner_window) {}
  virtual ~CommandConnection();
  CommandConnection(const CommandConnection&) = delete;
  CommandConnection& operator=(const CommandConnection&) = delete;

  // Resolves the seventeen entry points and the loader dialogue's two
  // extensions, all or nothing: on failure none is kept, so a half-bound
  // connection cannot be used by mistake, nor one that could hand the loader
  // a request twice. The optional ones are kept as far as the link library
  // has them.
  bool Bind(void* module, const SymbolResolver& resolve);
  bool Bound() const { return SendZep != nullptr; }

  bool IsOpen() const { return portHandle != kNoPort; }
  uint8_t Open(const char* name);
  // TPXGetOpenRefusal: the link library's account of its last open.
  uint8_t OpenRefusal(TPXOpenRefusal* refusal) const;
  // The open port's device went away (hang-up, unplugged adapter).
  bool PortLost() const {
    return IsOpen() && ZEPPortGone != nullptr && ZEPPortGone(portHandle) != 0;
  }
  int32_t Close();
  uint32_t TimeoutMs() const { return static_cast<uint32_t>(timeoutSeconds) * 1000u; }

  void* linkLibrary = nullptr;
  int32_t portHandle = kNoPort;
  uint32_t baudRate = kDefaultBaudRate;
  int32_t timeoutSeconds = kCommandTimeoutSeconds;
  uint32_t ownerWindow = 0;
};

}  // namespace tpx
