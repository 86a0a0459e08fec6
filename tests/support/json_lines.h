// The JSON lines of vq3upd-cli --json read back and checked against the
// table README.md documents ("JSON lines" there, JSON OUTPUT in the manual).
// The table is written here again from that documentation, not taken from
// the writer, so a change to either alone fails a test.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vq3test {

using JsonObject = nlohmann::ordered_json;

enum class StreamKind {
  kRun,      // an update, --identify, --list-ports: one start, one outcome
  kStation,  // every object tagged with "port"; the members' starts and outcomes inside
};

struct JsonStream {
  std::vector<JsonObject> objects;    // every line that is one JSON object, in order
  std::vector<std::string> problems;  // everything that breaks the contract, one a problem
};

// What is wrong with one object against the table; "" when nothing.
std::string EventProblem(const JsonObject& object, StreamKind kind);

// Every line of `text` read and checked: each line one object that fits the
// table, the first a "start" with "version": 2, the last an "outcome".
JsonStream ReadJsonStream(const std::string& text, StreamKind kind = StreamKind::kRun);

// The "event" of every object, in order.
std::vector<std::string> EventNames(const JsonStream& stream);
// The objects whose "event" is `event`.
std::vector<JsonObject> EventsOf(const JsonStream& stream, const std::string& event);

}  // namespace vq3test
