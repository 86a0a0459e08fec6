// The events of vq3upd-cli --json: one JSON object a line, each with
// "event". This module owns their shapes, so that the single run, the
// station and its reading of its members' lines keep to one table, the one
// README.md ("JSON lines") and the manual page document:
//
//   event      fields
//   start      version (1), program, port (as asked), settings
//   organizer  port, model, system, sub
//   step       text, phase (files, loader, preparing, staging, flashing,
//              finishing, ended; "" from a library that keeps no account),
//              step (0 - 7 once the steps run, else null)
//   progress   done_kb, total_kb, percent, rate_kbps, eta_s, elapsed_s
//   message    severity (error, warning, information, question), caption, text, detail
//   identify   port, model, system, sub, applies (update, newest, not served),
//              rom, map, rom_bytes, scrambled
//   port       port, device, opens, why, link, manufacturer, product, serial
//   outcome    outcome, exit_code, log; a station's own adds members, kept_ports
//
// A file's path that is not UTF-8 adds NAME_hex beside its field (see
// EventLine). The first object of a run is "start", the last "outcome". A station tags
// every object with "port". The engine's traces are not events: --trace
// sends them to their own file, so the stream stays one object per thing a
// script acts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq3 {

struct Identification;

// Fields stay in the order they are written.
using Event = nlohmann::ordered_json;

// The kinds of event, as the table above names them: the writer and every
// reader take their names from here.
enum class EventKind { kStart, kOrganizer, kStep, kProgress, kMessage, kIdentify, kPort, kOutcome };
const char* EventKindName(EventKind kind);
// The kind of an event read back; nullopt for one this program does not write.
std::optional<EventKind> KindOf(const Event& event);

// 2: step events carry their phase and step; a path that is not UTF-8
// carries its bytes beside it (NAME_hex).
constexpr int kEventStreamVersion = 2;

Event StartEvent(const std::string& program, const std::string& port, const std::string& settings);
// The device record's three lines; all empty for an organizer in its loader.
Event OrganizerEvent(const std::string& port, const std::string& model, const std::string& system,
                     const std::string& sub);
Event StepEvent(const std::string& text, const char* phase = "", int step = -1);

struct ProgressFigures {
  int done_kb = 0;
  int total_kb = 0;  // 0 until the image's size is known
  int percent = 0;
  double rate_kbps = -1;  // negative until measured: null
  double eta_s = -1;      // negative until known: null
  double elapsed_s = 0;   // since the progress dialog opened
};
Event ProgressEvent(const ProgressFigures& figures);

// The severity of a message box of `style` (its buttons, then its icon).
const char* MessageSeverity(uint32_t style);
Event MessageEvent(const char* severity, const std::string& caption, const std::string& text,
                   const std::string& detail);

// The organizer --identify found; nothing when no organizer answered.
std::optional<Event> IdentifyEvent(const Identification& id);

struct PortFacts {
  std::string port, device;
  bool opens = false;
  std::string why;    // when it does not open
  bool link = false;  // a link of the user's own
  std::string manufacturer, product, serial;
};
Event PortEvent(const PortFacts& facts);

Event OutcomeEvent(const std::string& outcome, int exit_code, const std::string& log);

// One member of a station, in the station's closing outcome.
struct MemberOutcome {
  std::string port, outcome;
  int exit_code = 0;
  std::string log;
};
Event StationOutcomeEvent(const std::string& outcome, int exit_code,
                          const std::vector<MemberOutcome>& members,
                          const std::vector<std::string>& kept_ports);

// `event` with "port" set, right after "event" when it was not there.
Event TaggedWithPort(const Event& event, const std::string& port);

// One line of the stream, newline included. A text that is not UTF-8 (an
// organizer's model name is whatever its record holds) has each bad byte
// replaced by U+FFFD rather than breaking the line; a file's path that is
// not carries its bytes in hex beside it (settings_hex, rom_hex, map_hex,
// log_hex). DEL and U+0080..U+009F are written as \u00XX.
std::string EventLine(const Event& event);
// A line of the stream read back: an object with a text "event", or nothing.
std::optional<Event> ReadEventLine(const std::string& line);
// A field of a read event: its text, or `otherwise` when absent or of another type.
std::string EventText(const Event& event, const char* key, const std::string& otherwise = {});
// A file's path of a read event: the bytes of `key`_hex when it is there,
// else the text of `key`.
std::string EventPath(const Event& event, const char* key);
// A field of a read event: its number (truncated), or `otherwise` likewise.
int EventInt(const Event& event, const char* key, int otherwise);

}  // namespace vq3
