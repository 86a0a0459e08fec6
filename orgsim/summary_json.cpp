#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "orgsim/orgsim.h"

namespace orgsim {
namespace {

using Json = nlohmann::ordered_json;  // fields in the order a reader expects them

// Seconds to the millisecond, as the summary has always given them.
double Milliseconds(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

}  // namespace

std::string Summary::ToJson() const {
  Json j;
  j["mode"] = mode;
  j["host_opens"] = host_opens;
  j["opening_messages"] = opening_messages;
  j["commands"] = {{"reset", resets},          {"quit", quits},
                   {"qim_all", qim_all},       {"set_baud", set_baud},
                   {"patch_send", patch_send}, {"unknown", unknown_commands}};
  j["requests"] = {{"ready", ready_queries},
                   {"read", reads},
                   {"write", writes},
                   {"call", calls},
                   {"refused", refused_requests}};
  j["speeds"] = speeds;
  j["routines_called"] = routines_called;
  j["faults_fired"] = faults_fired;
  j["unlocked"] = unlocked;
  j["checksum"] = {{"result", checksum_result},
                   {"expected", checksum_expected},
                   {"computed", checksum_computed}};
  j["databank_formatted"] = databank_formatted;
  j["flash_banks_programmed"] = flash_banks_programmed;
  j["packets_taken_twice"] = packets_taken_twice;
  j["loader_requests_taken_twice"] = loader_requests_taken_twice;
  j["taken_twice"] = taken_twice;
  j["routine_calls_run_twice"] = routine_calls_run_twice;
  j["blocks_programmed_twice"] = blocks_programmed_twice;
  j["writes_dropped"] = writes_dropped;
  j["system_line1"] = system_line1;
  j["system_line2"] = system_line2;
  j["bytes_lost_to_speed_mismatch"] = bytes_lost_to_speed_mismatch;
  j["traffic"] = {{"bytes_to_host", traffic.bytes_to_host},
                  {"bytes_from_host", traffic.bytes_from_host},
                  {"packets_to_host", traffic.packets_to_host},
                  {"packets_from_host", traffic.packets_from_host},
                  {"pauses", traffic.pauses},
                  {"wire_seconds", Milliseconds(traffic.wire_seconds)},
                  {"routine_seconds", Milliseconds(traffic.routine_seconds)},
                  {"floor_seconds", Milliseconds(traffic.FloorSeconds())}};
  // A system line is whatever the image holds: a byte that is not UTF-8
  // becomes U+FFFD rather than spoiling the file.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace orgsim
