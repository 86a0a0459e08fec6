/*
 * Builds the JSON objects of the event stream, one function per kind, each setting its "event" key
 * first, and reads them back from lines. Rates and times are rounded to tenths, and a negative one
 * becomes null. EventLine writes an event as one line, and ReadEventLine accepts only an object
 * with a string "event". EventText and EventInt read a field, falling back when it is absent, of
 * the wrong type or out of range. TaggedWithPort marks a station member's event with its port.
 */
#include "updater/core/json_events.h"

#include <cmath>

#include "updater/core/identify.h"
#include "updater/core/rom_image_size.h"
#include "updater/core/user_interface.h"

namespace vq3 {
namespace {

// A message style keeps its buttons in the low four bits and its icon in the next four;
// MessageSeverity reads the two apart.
constexpr uint32_t kButtonsMask = 0x0F;
constexpr uint32_t kIconMask = 0xF0;

// A figure for a script: one decimal is all a rate or a time is worth.
double Tenths(double value) {
  // std::round takes halves away from zero: 12.36 becomes 123.6, then 124, then 12.4.
  return std::round(value * 10) / 10;
}

Event Figure(double value) {
  // A negative rate or time is written as null rather than as a number.
  return value < 0 ? Event(nullptr) : Event(Tenths(value));
}

}  // namespace

Event StartEvent(const std::string& program, const std::string& port, const std::string& settings) {
  Event event;
  event["event"] = "start";
  event["version"] = kEventStreamVersion;
  event["program"] = program;
  event["port"] = port;
  event["settings"] = settings;
  return event;
}

Event OrganizerEvent(const std::string& port, const std::string& model, const std::string& system,
                     const std::string& sub) {
  Event event;
  event["event"] = "organizer";
  event["port"] = port;
  event["model"] = model;
  event["system"] = system;
  event["sub"] = sub;
  return event;
}

Event StepEvent(const std::string& text, const char* phase, int step) {
  Event event;
  event["event"] = "step";
  event["text"] = text;
  event["phase"] = phase;
  // A negative step is written as null.
  if (step >= 0) {
    event["step"] = step;
  } else {
    event["step"] = nullptr;
  }
  return event;
}

Event ProgressEvent(const ProgressFigures& figures) {
  Event event;
  event["event"] = "progress";
  event["done_kb"] = figures.done_kb;
  event["total_kb"] = figures.total_kb;
  event["percent"] = figures.percent;
  event["rate_kbps"] = Figure(figures.rate_kbps);
  event["eta_s"] = Figure(figures.eta_s);
  // Unlike the rate and the time left, the elapsed time is always a number.
  event["elapsed_s"] = Tenths(figures.elapsed_s);
  return event;
}

// A box that asks is a question whatever its icon; else the icon tells.
const char* MessageSeverity(uint32_t style) {
  // Buttons other than OK alone make a question even with a stop icon; kMbOk | kMbIconStop gives
  // "error", kMbOk | kMbIconExclamation gives "warning", and any other icon gives "information".
  if ((style & kButtonsMask) != kMbOk) return "question";
  switch (style & kIconMask) {
    case kMbIconStop:
      return "error";
    case kMbIconExclamation:
      return "warning";
    default:
      return "information";
  }
}

Event MessageEvent(const char* severity, const std::string& caption, const std::string& text,
                   const std::string& detail) {
  Event event;
  event["event"] = "message";
  event["severity"] = severity;
  event["caption"] = caption;
  event["text"] = text;
  event["detail"] = detail;
  return event;
}

std::optional<Event> IdentifyEvent(const Identification& id) {
  const char* const applies = Describe(id.result).applies;
  // No event when no organizer answered or the result has no applies text.
  if (id.port.empty() || applies == nullptr) return std::nullopt;
  // The image size is read only when a ROM file is named; a read failure gives the zeros below.
  const platform::Expected<RomImageSize> size =
      id.rom.empty() ? platform::Failure{"no ROM file"} : ReadRomImageSize(id.rom);
  Event event;
  event["event"] = "identify";
  event["port"] = id.port;
  event["model"] = id.model;
  event["system"] = id.system1;
  event["sub"] = id.system2;
  event["applies"] = applies;
  event["rom"] = id.rom;
  event["map"] = id.map;
  // 0 and false when there is no ROM file or it cannot be read.
  event["rom_bytes"] = size ? size->imageLength : 0;
  event["scrambled"] = size && size->scrambled;
  return event;
}

Event PortEvent(const PortFacts& facts) {
  Event event;
  event["event"] = "port";
  event["port"] = facts.port;
  event["device"] = facts.device;
  event["opens"] = facts.opens;
  event["why"] = facts.why;
  event["link"] = facts.link;
  event["manufacturer"] = facts.manufacturer;
  event["product"] = facts.product;
  event["serial"] = facts.serial;
  return event;
}

Event OutcomeEvent(const std::string& outcome, int exit_code, const std::string& log) {
  Event event;
  event["event"] = "outcome";
  event["outcome"] = outcome;
  event["exit_code"] = exit_code;
  event["log"] = log;
  return event;
}

Event StationOutcomeEvent(const std::string& outcome, int exit_code,
                          const std::vector<MemberOutcome>& members,
                          const std::vector<std::string>& kept_ports) {
  // The station's own log is empty; each member keeps its own, in the order given.
  Event event = OutcomeEvent(outcome, exit_code, "");
  event["members"] = Event::array();
  for (const MemberOutcome& m : members) {
    Event member;
    member["port"] = m.port;
    member["outcome"] = m.outcome;
    member["exit_code"] = m.exit_code;
    member["log"] = m.log;
    event["members"].push_back(std::move(member));
  }
  event["kept_ports"] = kept_ports;
  return event;
}

Event TaggedWithPort(const Event& event, const std::string& port) {
  // A port already present is overwritten where it stands.
  if (event.contains("port")) {
    Event tagged = event;
    tagged["port"] = port;
    return tagged;
  }
  Event tagged;
  // Keys are copied one by one so that the port is set right after "event"; an event without that
  // key gets the port after all its keys.
  for (auto it = event.begin(); it != event.end(); ++it) {
    tagged[it.key()] = it.value();
    if (it.key() == "event") tagged["port"] = port;
  }
  if (!tagged.contains("port")) tagged["port"] = port;
  return tagged;
}

std::string EventLine(const Event& event) {
  // Indent -1 gives one compact line, and invalid UTF-8 is replaced rather than thrown; the
  // newline ends the line of the stream.
  return event.dump(-1, ' ', false, Event::error_handler_t::replace) + "\n";
}

std::optional<Event> ReadEventLine(const std::string& line) {
  // With exceptions off, a malformed line parses to a discarded value, which is not an object and
  // so gives nullopt.
  Event event = Event::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) return std::nullopt;
  const auto kind = event.find("event");
  if (kind == event.end() || !kind->is_string()) return std::nullopt;
  return event;
}

std::string EventText(const Event& event, const char* key, const std::string& otherwise) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

int EventInt(const Event& event, const char* key, int otherwise) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_number()) return otherwise;
  const double value = it->get<double>();
  // A figure no int holds is no figure of ours.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return otherwise;
  return static_cast<int>(value);
}

}  // namespace vq3
