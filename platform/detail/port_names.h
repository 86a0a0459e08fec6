// Internals of port naming and open failures, apart so tests can reach them.
#pragma once

#include <cstdint>
#include <string>

namespace platform::detail {

// ResolvePortName with the device folder `dev_root` in place of "/dev".
std::string ResolvePortNameUnder(const std::string& name, const std::string& dev_root);

// Where the user links COMn to a device: $XDG_CONFIG_HOME/vq3upd/ports/COMn,
// with ~/.config when XDG_CONFIG_HOME is unset or empty. "" without a home.
std::string PortLinkPath(int number);

enum class OpenFailure {
  kBadName,          // not COMn and not a path
  kNoSuchPort,       // COMn that nothing resolves to
  kNoSuchDevice,     // the path names nothing (or a vanished device)
  kPermission,       // the node's mode keeps us out
  kInUse,            // another program holds the port
  kCannotLock,       // a stale lock file that may not be removed keeps the port
  kNotSerialDevice,  // the path is not a terminal device
  kOther,            // anything else: `detail` says what
};

// Who may open a device node, for the advice on a permission failure.
struct NodeAccess {
  bool known = false;  // false when the node could not be looked at
  uint32_t mode = 0;   // its permission bits
  std::string owner;   // user and group names (numbers when they have none)
  std::string group;
};

// The words LastOpenError gives, ending in "\n". `path` is what the name
// resolved to ("" when nothing); `detail` is the system's reason for kOther
// and who holds the port for kInUse (may be empty); `node` is for kPermission.
std::string DescribeOpenFailure(const std::string& name, const std::string& path,
                                OpenFailure failure, const std::string& detail = "",
                                const NodeAccess& node = {});

// The processes that have the device `path` open, as "NAME, pid N" joined by
// "; ", the first few only; "" when none that this user may look into has.
std::string ProcessesHolding(const std::string& path);

}  // namespace platform::detail
