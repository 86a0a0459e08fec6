/*
 * Builds and reads back the JSON-lines events of the --json stream. Every builder starts from
 * NewEvent, so "event" is the first field of the ordered object, and then adds its fields in a
 * fixed order. PutPath adds a NAME_hex twin beside any path that is not UTF-8, and EventPath turns
 * it back into bytes on the reading side. EventLine serializes an event, replacing bad UTF-8 and
 * escaping DEL and C1 controls. ReadEventLine, EventText and EventInt read a member's line and
 * fall back to defaults for fields that are missing or of the wrong type; kEventKinds is the one
 * name table that both writing and reading use.
 */
#include "updater/cli/json_events.h"

#include <cmath>
#include <utility>

#include "platform/outside_text.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/identify.h"

namespace vq3 {
namespace {

// The low nibble of a message-box style holds its buttons and the next nibble its icon;
// MessageSeverity compares each part on its own.
constexpr uint32_t kButtonsMask = 0x0F;
constexpr uint32_t kIconMask = 0xF0;

// A figure for a script: one decimal is all a rate or a time is worth.
double Tenths(double value) {
  // Rounds to one decimal: 12.345 becomes 123.45, rounds to 123, and ends as 12.3.
  return std::round(value * 10) / 10;
}

// A negative value means not yet measured and becomes JSON null, so a rate of -1 gives null and
// 8.27 gives 8.3.
Event Figure(double value) {
  return value < 0 ? Event(nullptr) : Event(Tenths(value));
}

// Walks the text one decoded character at a time; a negative code point marks a bad sequence
// anywhere in it.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const platform::Utf8Char c = platform::DecodeUtf8(text, i);
    if (c.code_point < 0) return false;
    i += c.length;
  }
  return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// A file's path under `key`, and where it is not UTF-8 (a JSON text cannot
// hold such bytes: they would arrive as U+FFFD) its bytes as well, two
// lower-case hex digits each, under `key`_hex, so that a script can open
// the very file.
void PutPath(Event& event, const std::string& key, const std::string& path) {
  // The text field is always written, even for a path that is not UTF-8; the dump later replaces
  // its bad bytes, so a reader that needs the exact bytes must go through the _hex twin with
  // EventPath.
  event[key] = path;
  if (IsUtf8(path)) return;
  std::string hex;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte becomes two digits, high nibble first: the byte 0xE9 gives "e9".
    hex.append(1, kHexDigits[byte >> 4]).append(1, kHexDigits[byte & 0x0F]);
  }
  event[key + "_hex"] = hex;
}

// Reading accepts both cases although PutPath writes lower case; -1 marks a character that is not
// a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::pair<EventKind, const char*> kEventKinds[] = {
    {EventKind::kStart, "start"},     {EventKind::kOrganizer, "organizer"},
    {EventKind::kStep, "step"},       {EventKind::kProgress, "progress"},
    {EventKind::kMessage, "message"}, {EventKind::kIdentify, "identify"},
    {EventKind::kPort, "port"},       {EventKind::kOutcome, "outcome"},
};

}  // namespace

// An object of `kind`, its "event" first.
static Event NewEvent(EventKind kind) {
  Event event;
  event["event"] = EventKindName(kind);
  return event;
}

const char* EventKindName(EventKind kind) {
  for (const auto& [k, name] : kEventKinds) {
    if (k == kind) return name;
  }
  // A kind missing from kEventKinds gets an empty name instead of an error.
  return "";
}

std::optional<EventKind> KindOf(const Event& event) {
  // A missing "event", or one that is not text, gives "", which matches no name, so the result is
  // nullopt.
  const std::string name = EventText(event, "event");
  for (const auto& [k, known] : kEventKinds) {
    if (name == known) return k;
  }
  return std::nullopt;
}

Event StartEvent(const std::string& program, const std::string& port, const std::string& settings) {
  Event event = NewEvent(EventKind::kStart);
  event["version"] = kEventStreamVersion;
  event["program"] = program;
  event["port"] = port;
  PutPath(event, "settings", settings);
  return event;
}

Event OrganizerEvent(const std::string& port, const std::string& model, const std::string& system,
                     const std::string& sub) {
  Event event = NewEvent(EventKind::kOrganizer);
  event["port"] = port;
  event["model"] = model;
  event["system"] = system;
  event["sub"] = sub;
  return event;
}

Event StepEvent(const std::string& text, const char* phase, int step) {
  Event event = NewEvent(EventKind::kStep);
  event["text"] = text;
  event["phase"] = phase;
  // The default step of -1 writes null, so the field is present in every step object.
  if (step >= 0) {
    event["step"] = step;
  } else {
    event["step"] = nullptr;
  }
  return event;
}

Event ProgressEvent(const ProgressFigures& figures) {
  Event event = NewEvent(EventKind::kProgress);
  event["done_kb"] = figures.done_kb;
  event["total_kb"] = figures.total_kb;
  event["percent"] = figures.percent;
  event["rate_kbps"] = Figure(figures.rate_kbps);
  event["eta_s"] = Figure(figures.eta_s);
  event["elapsed_s"] = Tenths(figures.elapsed_s);
  return event;
}

// A box that asks is a question whatever its icon; else the icon tells.
const char* MessageSeverity(uint32_t style) {
  // Any button set other than a plain OK counts as a question, so a yes/no box with a stop icon
  // still reports "question".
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
  Event event = NewEvent(EventKind::kMessage);
  event["severity"] = severity;
  event["caption"] = caption;
  event["text"] = text;
  event["detail"] = detail;
  return event;
}

std::optional<Event> IdentifyEvent(const Identification& id) {
  const char* const applies = Describe(id.result).applies;
  // An empty port means no organizer answered, and a null applies means the result has no verdict;
  // either way there is no identify object.
  if (id.port.empty() || applies == nullptr) return std::nullopt;
  // A missing ROM file is made into a failure, so no file and an unreadable file both lead to the
  // same defaults below.
  const platform::Expected<RomImageSize> size =
      id.rom.empty() ? platform::Failure{"no ROM file"} : ReadRomImageSize(id.rom);
  Event event = NewEvent(EventKind::kIdentify);
  event["port"] = id.port;
  event["model"] = id.model;
  event["system"] = id.system1;
  event["sub"] = id.system2;
  event["applies"] = applies;
  PutPath(event, "rom", id.rom);
  PutPath(event, "map", id.map);
  // 0 and false when there is no ROM file or it cannot be read.
  event["rom_bytes"] = size ? size->imageLength : 0;
  event["scrambled"] = size && size->scrambled;
  return event;
}

Event PortEvent(const PortFacts& facts) {
  Event event = NewEvent(EventKind::kPort);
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
  Event event = NewEvent(EventKind::kOutcome);
  event["outcome"] = outcome;
  event["exit_code"] = exit_code;
  PutPath(event, "log", log);
  return event;
}

Event StationOutcomeEvent(const std::string& outcome, int exit_code,
                          const std::vector<MemberOutcome>& members,
                          const std::vector<std::string>& kept_ports) {
  // Built on OutcomeEvent, so the station's closing object keeps outcome, exit_code and an empty
  // log first, and members and kept_ports follow them.
  Event event = OutcomeEvent(outcome, exit_code, "");
  event["members"] = Event::array();
  for (const MemberOutcome& m : members) {
    // A member is a plain object without "event"; its log path gets the same hex twin as any other
    // path.
    Event member;
    member["port"] = m.port;
    member["outcome"] = m.outcome;
    member["exit_code"] = m.exit_code;
    PutPath(member, "log", m.log);
    event["members"].push_back(std::move(member));
  }
  event["kept_ports"] = kept_ports;
  return event;
}

Event TaggedWithPort(const Event& event, const std::string& port) {
  // A port that is already there is overwritten in place and keeps its position.
  if (event.contains("port")) {
    Event tagged = event;
    tagged["port"] = port;
    return tagged;
  }
  Event tagged;
  for (auto it = event.begin(); it != event.end(); ++it) {
    tagged[it.key()] = it.value();
    if (it.key() == "event") tagged["port"] = port;
  }
  if (!tagged.contains("port")) tagged["port"] = port;
  return tagged;
}

std::string EventLine(const Event& event) {
  // A compact dump with no indent and no forced ASCII; bad UTF-8 bytes become U+FFFD instead of
  // throwing.
  const std::string dumped = event.dump(-1, ' ', false, Event::error_handler_t::replace);
  // DEL and C1 (U+0080..U+009F) are valid in a JSON text, but a terminal
  // that shows the stream may obey them (U+009B is CSI): they go as \u00XX.
  // The dump is valid UTF-8, so a 0xC2 byte always begins a character.
  std::string line;
  line.reserve(dumped.size() + 1);
  for (size_t i = 0; i < dumped.size(); ++i) {
    const auto byte = static_cast<unsigned char>(dumped[i]);
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0u;
    unsigned code = 0;
    if (byte == 0x7F) {
      code = 0x7F;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      code = next;
      ++i;
    } else {
      line.push_back(dumped[i]);
      continue;
    }
    line.append("\\u00").append(1, kHexDigits[code >> 4]).append(1, kHexDigits[code & 0x0F]);
  }
  return line + "\n";
}

std::optional<Event> ReadEventLine(const std::string& line) {
  // Parsed without exceptions; a malformed line gives a discarded value, which is not an object,
  // so the result is nullopt.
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

std::string EventPath(const Event& event, const char* key) {
  const std::string hex = EventText(event, (std::string(key) + "_hex").c_str());
  // A hex field that is absent, empty or of odd length falls back to the plain text field.
  if (hex.empty() || hex.size() % 2 != 0) return EventText(event, key);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    // A single character that is not a hex digit abandons the whole hex field and falls back as
    // well.
    if (high < 0 || low < 0) return EventText(event, key);
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

int EventInt(const Event& event, const char* key, int otherwise) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_number()) return otherwise;
  // Read as a double so that fractions and large numbers can be range-checked before the cast,
  // which truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
  const double value = it->get<double>();
  // A figure no int holds is no figure of ours.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return otherwise;
  return static_cast<int>(value);
}

}  // namespace vq3
