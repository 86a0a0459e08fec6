/*
 * Checks lines of JSON against a table of events held in Table(): each event name maps to its
 * fields, each with a type, an optional list of allowed texts and whether it may be absent.
 * EventProblem checks one object field by field for presence, type and allowed value, rejects keys
 * outside the table other than "event" and "port", and only then checks figures that relate fields
 * to each other. ReadJsonStream splits the text on line feeds, checks each parsed object, and then
 * checks the order of events for the stream kind. EventNames and EventsOf read the parsed objects
 * back for tests.
 */
#include "tests/support/json_lines.h"

#include <algorithm>

namespace vq3test {
namespace {

enum class Type {
  kText,
  kInteger,
  kNumberOrNull,  // a figure not known yet is null
  kNumber,
  kBoolean,
  kTexts,    // an array of texts
  kMembers,  // a station's members: objects of port, outcome, exit_code, log
};

struct Field {
  const char* name;
  Type type;
  // Only text fields carry allowed values: the check reads the value with get<std::string>().
  std::vector<std::string> values = {};  // the only values allowed; empty: any
  bool optional = false;
};

struct Shape {
  const char* event;
  std::vector<Field> fields;
};

// The documented table, field for field.
const std::vector<Shape>& Table() {
  // A function-local static, built on the first call and shared by every later check.
  static const std::vector<Shape> table = {
      {"start",
       {{"version", Type::kInteger},
        {"program", Type::kText},
        {"port", Type::kText},
        {"settings", Type::kText},
        {"settings_hex", Type::kText, {}, true}}},
      {"organizer",
       {{"port", Type::kText},
        {"model", Type::kText},
        {"system", Type::kText},
        {"sub", Type::kText}}},
      {"step",
       {{"text", Type::kText},
        {"phase",
         Type::kText,
         {"", "files", "loader", "preparing", "staging", "flashing", "finishing", "ended"}},
        {"step", Type::kNumberOrNull}}},
      {"progress",
       {{"done_kb", Type::kInteger},
        {"total_kb", Type::kInteger},
        {"percent", Type::kInteger},
        {"rate_kbps", Type::kNumberOrNull},
        {"eta_s", Type::kNumberOrNull},
        {"elapsed_s", Type::kNumber}}},
      {"message",
       {{"severity", Type::kText, {"error", "warning", "information", "question"}},
        {"caption", Type::kText},
        {"text", Type::kText},
        {"detail", Type::kText}}},
      {"identify",
       {{"port", Type::kText},
        {"model", Type::kText},
        {"system", Type::kText},
        {"sub", Type::kText},
        {"applies", Type::kText, {"update", "newest", "not served"}},
        {"rom", Type::kText},
        {"map", Type::kText},
        {"rom_hex", Type::kText, {}, true},
        {"map_hex", Type::kText, {}, true},
        {"rom_bytes", Type::kInteger},
        {"scrambled", Type::kBoolean}}},
      {"port",
       {{"port", Type::kText},
        {"device", Type::kText},
        {"opens", Type::kBoolean},
        {"why", Type::kText},
        {"link", Type::kBoolean},
        {"manufacturer", Type::kText},
        {"product", Type::kText},
        {"serial", Type::kText}}},
      {"outcome",
       {{"outcome", Type::kText},
        {"exit_code", Type::kInteger},
        {"log", Type::kText},
        {"log_hex", Type::kText, {}, true},
        {"members", Type::kMembers, {}, true},
        {"kept_ports", Type::kTexts, {}, true}}},
  };
  return table;
}

bool IsText(const JsonObject& v) {
  return v.is_string();
}

// A member must have exactly port, outcome, exit_code and log, plus log_hex only when it is a
// text; the size test rejects any other key, so five keys without log_hex fail.
bool IsMember(const JsonObject& m) {
  const bool hex = m.is_object() && m.contains("log_hex");
  if (hex && !m["log_hex"].is_string()) return false;
  return m.is_object() && m.size() == (hex ? 5u : 4u) && m.contains("port") &&
         m["port"].is_string() && m.contains("outcome") && m["outcome"].is_string() &&
         m.contains("exit_code") && m["exit_code"].is_number_integer() && m.contains("log") &&
         m["log"].is_string();
}

bool HasType(const JsonObject& v, Type type) {
  switch (type) {
    case Type::kText:
      return v.is_string();
    case Type::kInteger:
      return v.is_number_integer();
    case Type::kNumberOrNull:
      return v.is_number() || v.is_null();
    case Type::kNumber:
      return v.is_number();
    case Type::kBoolean:
      return v.is_boolean();
    case Type::kTexts:
      return v.is_array() && std::all_of(v.begin(), v.end(), IsText);
    case Type::kMembers:
      return v.is_array() && std::all_of(v.begin(), v.end(), IsMember);
  }
  // Reached by no listed enumerator; it gives every path a return.
  return false;
}

// What the table cannot say by types alone.
std::string FigureProblem(const std::string& event, const JsonObject& o) {
  if (event == "start" && o["version"] != 2) return "start: version is not 2";
  if (event == "progress") {
    // These reads rely on EventProblem having found all three fields present as integers. Percent
    // is integer division, truncated: done 1 of total 3 needs 33, and 34 fails; with total 0, done
    // must be 0 and percent is only range-checked.
    const int done = o["done_kb"], total = o["total_kb"], percent = o["percent"];
    if (percent < 0 || percent > 100) return "progress: percent out of 0..100";
    if (done < 0 || done > total) return "progress: done_kb out of 0..total_kb";
    if (total > 0 && percent != done * 100 / total) return "progress: percent is not done/total";
  }
  return "";
}

}  // namespace

std::string EventProblem(const JsonObject& o, StreamKind kind) {
  // The order of checks fixes which one problem is reported: shape first, then each field in table
  // order, then stray keys, then figures.
  if (!o.is_object()) return "not an object";
  if (!o.contains("event") || !o["event"].is_string()) return "no text \"event\"";
  const std::string event = o["event"];
  const auto shape = std::find_if(Table().begin(), Table().end(),
                                  [&](const Shape& s) { return event == s.event; });
  if (shape == Table().end()) return "unknown event \"" + event + "\"";
  for (const Field& field : shape->fields) {
    if (!o.contains(field.name)) {
      if (field.optional) continue;
      return event + ": no \"" + field.name + "\"";
    }
    const JsonObject& value = o[field.name];
    if (!HasType(value, field.type)) return event + ": \"" + field.name + "\" of the wrong type";
    // A list of allowed values sits only on text fields, so the type check just passed makes
    // get<std::string>() safe to call here.
    if (!field.values.empty() && std::find(field.values.begin(), field.values.end(),
                                           value.get<std::string>()) == field.values.end()) {
      return event + ": \"" + field.name + "\" is \"" + value.get<std::string>() + "\"";
    }
  }
  for (auto it = o.begin(); it != o.end(); ++it) {
    // "port" is accepted on every event, even one whose table entry does not list it.
    const bool listed = it.key() == "event" || it.key() == "port" ||
                        std::any_of(shape->fields.begin(), shape->fields.end(),
                                    [&](const Field& f) { return it.key() == f.name; });
    if (!listed) return event + ": \"" + it.key() + "\" is not in the table";
  }
  // Any object may carry "port" (a station tags every one); it is a port name.
  if (o.contains("port") && !o["port"].is_string()) return event + ": \"port\" is not a text";
  if (kind == StreamKind::kStation && !o.contains("port")) {
    return event + ": not tagged with a port";
  }
  return FigureProblem(event, o);
}

JsonStream ReadJsonStream(const std::string& text, StreamKind kind) {
  JsonStream stream;
  // A text whose last line lacks a line feed gets this one problem, but that line is still parsed
  // below.
  if (!text.empty() && text.back() != '\n') stream.problems.push_back("the last line is not ended");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A trailing line feed ends the loop with start equal to the size, so no empty line is read;
    // an empty line inside the text fails to parse and is reported.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    JsonObject object = JsonObject::parse(line, nullptr, /*allow_exceptions=*/false);
    // A line that is not an object is left out of objects, so the order checks below see only the
    // parsed objects.
    if (object.is_discarded() || !object.is_object()) {
      stream.problems.push_back("not one JSON object: " + line);
      continue;
    }
    const std::string problem = EventProblem(object, kind);
    if (!problem.empty()) stream.problems.push_back(problem + " in " + line);
    // An object with a problem is still kept, so tests can look at it.
    stream.objects.push_back(std::move(object));
  }
  // An object without a text "event" gets the name "", so at either end it fails the first or last
  // check.
  const std::vector<std::string> names = EventNames(stream);
  if (names.empty()) {
    stream.problems.push_back("no object at all");
    return stream;
  }
  if (names.front() != "start") stream.problems.push_back("the first object is no start");
  if (names.back() != "outcome") stream.problems.push_back("the last object is no outcome");
  // In a station stream start and outcome may repeat for its members; only the last object must
  // carry "members".
  if (kind == StreamKind::kRun) {
    if (std::count(names.begin(), names.end(), "start") != 1) {
      stream.problems.push_back("not one start");
    }
    if (std::count(names.begin(), names.end(), "outcome") != 1) {
      stream.problems.push_back("not one outcome");
    }
  } else if (!stream.objects.back().contains("members")) {
    stream.problems.push_back("the station's outcome names no members");
  }
  return stream;
}

std::vector<std::string> EventNames(const JsonStream& stream) {
  std::vector<std::string> names;
  for (const JsonObject& o : stream.objects) {
    const bool named = o.contains("event") && o["event"].is_string();
    names.push_back(named ? o["event"].get<std::string>() : "");
  }
  return names;
}

std::vector<JsonObject> EventsOf(const JsonStream& stream, const std::string& event) {
  std::vector<JsonObject> found;
  for (const JsonObject& o : stream.objects) {
    // A non-text "event" never equals the string, so such objects are skipped.
    if (o.contains("event") && o["event"] == event) found.push_back(o);
  }
  return found;
}

}  // namespace vq3test
