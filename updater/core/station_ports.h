// The ports of a station run's interrupted updates, one name a line in
// $XDG_STATE_HOME/vq3upd/StationPorts. "PrevPort" holds one port and a
// successful update removes it whole, so the members of a station run,
// which end in any order, keep their ports here instead and leave
// "PrevPort" to the single update. Each member adds or removes only its
// own line, under a lock, so members ending at once lose none.
#pragma once

#include <string>
#include <vector>

namespace vq3 {

constexpr char kStationPortsFile[] = "StationPorts";

std::vector<std::string> ReadStationPorts();
// Adds `port` once; false (with `error` set) when it could not be kept.
bool AddStationPort(const std::string& port, std::string* error);
// Removes `port`; the file goes with its last line.
bool RemoveStationPort(const std::string& port);

}  // namespace vq3
