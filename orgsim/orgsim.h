// orgsim: a simulated organizer on a pseudo-terminal, used in-process by the
// tests and benchmarks, and by the `orgsim` program.
//
// The simulator plays the organizer's side of the link (its own frame code,
// written apart from the link library), its normal link mode (opening
// message, system commands, device-information block) and its reprogramming
// loader (ready queries, read / write / call requests, RAM banks, NOR flash),
// with faults on demand.
//
// Threads: Start() makes the pseudo-terminal and one thread that serves it;
// no call ever blocks on the line, so a test may run the host on its own
// thread meanwhile. GetSummary(), GetCounters() and Flash() may be called at
// any time from any thread and return copies. Stop() ends the thread and closes
// the pseudo-terminal; the destructor calls it.
//
// Build: in-process users link the static library target `orgsim_core`.
//
// Ownership: everything is returned by value. The simulator never reopens
// the slave side: the host owns it once it opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace orgsim {

#define ORGSIM_API __attribute__((visibility("default")))

// Faults on demand. Packet numbers count the data packets the organizer
// receives from the host, from 1 since Start(); 0 switches a fault off.
struct Faults {
  // When the ENQ of this packet arrives the organizer falls silent for good:
  // no SYN for it, nothing after it. With 1 it says nothing at all, not even
  // its opening message.
  uint32_t silence_from_packet = 0;
  // The Nth data frame the organizer sends (from 1; with an opening message,
  // that is frame 1) carries a checksum one too high. Its repeat is sound.
  uint32_t corrupt_sent_frame = 0;
  // The Nth write request (from 1) is answered with `write_status` and not done.
  uint32_t write_status_at = 0;
  uint8_t write_status = 0x01;
  // Every ENQ is answered with ACK instead of SYN.
  bool never_syn = false;
  // When the ENQ of this packet arrives the organizer hangs up: it closes its
  // end of the pseudo-terminal and serves no more.
  uint32_t hangup_at_packet = 0;
  // Line faults at the host's packet N: the SYN for it goes out twice, as a
  // line that doubles a frame delivers it; or the packet is taken and acted
  // on but its ACK is lost on the way.
  uint32_t double_syn_at_packet = 0;
  uint32_t lose_ack_at_packet = 0;
};

// Readings of what the organizer's link protocol leaves open. All false: the
// organizer as its link protocol describes it, and nothing kinder.
struct Variant {
  // Its sender drops its message when the host's ENQ arrives during the ENQ
  // phase or the ACK wait, and serves the host first. Otherwise the host's ENQ
  // is one more answer that is not SYN (ENQ again) or not ACK (attempt failed).
  bool gives_way = false;
  // Its sender waits 500 ms for ACK and 300 ms for SYN after each ENQ,
  // instead of 10 s and 1 s.
  bool short_ack_wait = false;
  // Its receiver holds a data frame whose header has begun open with no time
  // limit, taking every later byte as the frame's, instead of dropping it 20 s
  // after its first byte.
  bool holds_cut_frame = false;
  // Flash bytes programmed twice since their bank's erase read 0x00 after the
  // second programming; otherwise they keep the AND of both, as NOR flash does.
  bool twice_corrupts = false;
  // A slow part, a worn sector: every call that erases flash, and every
  // checksum call, runs at least this long (ms) before its status goes out;
  // 0 = as Config::routine_times says.
  uint32_t slow_routine_ms = 0;
  // While a routine runs the loader reads nothing from the line. It keeps
  // what arrives in its receive buffer and reads it after its answer began;
  // otherwise what arrives meanwhile is lost, as a routine that runs from RAM
  // with interrupts off, while the flash cannot be read, overruns the UART.
  bool keeps_input = false;
  // ... and once its routine has run, it serves a host's ENQ waiting in that
  // buffer (SYN, the host's packet, acted on and answered) before it sends
  // its own answer.
  bool serves_waiting_enq = false;
  // A write request's data that fails to arrive in two attempts (a 10 s ENQ
  // phase each) is given up: the write is dropped and the next message is a
  // request again. Otherwise the loader waits for the data without end.
  bool drops_pending_write = false;
  // Its data-bank formatter, once done, returns to the loader (at the speed
  // the loader had, answering nothing) instead of restarting the organizer
  // into its system at its power-on speed.
  bool format_returns_to_loader = false;

  bool operator==(const Variant&) const = default;
};

struct NamedVariant {
  std::string_view name;
  Variant variant;
};

// Every reading the tests and the sweep play. "forgiving" is the kind
// organizer this simulator played before it followed the link protocol.
inline constexpr NamedVariant kNamedVariants[] = {
    {"specified", Variant{}},
    {"gives-way", Variant{.gives_way = true,
                          .short_ack_wait = false,
                          .holds_cut_frame = false,
                          .twice_corrupts = false,
                          .slow_routine_ms = 0,
                          .keeps_input = false,
                          .serves_waiting_enq = false,
                          .drops_pending_write = false,
                          .format_returns_to_loader = false}},
    {"short-ack-wait", Variant{.gives_way = false,
                               .short_ack_wait = true,
                               .holds_cut_frame = false,
                               .twice_corrupts = false,
                               .slow_routine_ms = 0,
                               .keeps_input = false,
                               .serves_waiting_enq = false,
                               .drops_pending_write = false,
                               .format_returns_to_loader = false}},
    {"holds-cut-frame", Variant{.gives_way = false,
                                .short_ack_wait = false,
                                .holds_cut_frame = true,
                                .twice_corrupts = false,
                                .slow_routine_ms = 0,
                                .keeps_input = false,
                                .serves_waiting_enq = false,
                                .drops_pending_write = false,
                                .format_returns_to_loader = false}},
    {"twice-corrupts", Variant{.gives_way = false,
                               .short_ack_wait = false,
                               .holds_cut_frame = false,
                               .twice_corrupts = true,
                               .slow_routine_ms = 0,
                               .keeps_input = false,
                               .serves_waiting_enq = false,
                               .drops_pending_write = false,
                               .format_returns_to_loader = false}},
    {"format-returns-to-loader", Variant{.gives_way = false,
                                         .short_ack_wait = false,
                                         .holds_cut_frame = false,
                                         .twice_corrupts = false,
                                         .slow_routine_ms = 0,
                                         .keeps_input = false,
                                         .serves_waiting_enq = false,
                                         .drops_pending_write = false,
                                         .format_returns_to_loader = true}},
    {"forgiving", Variant{.gives_way = true,
                          .short_ack_wait = true,
                          .holds_cut_frame = true,
                          .twice_corrupts = false,
                          .slow_routine_ms = 0,
                          .keeps_input = false,
                          .serves_waiting_enq = false,
                          .drops_pending_write = false,
                          .format_returns_to_loader = false}},
    // A worst routine past the host's 10 s wait for an ACK.
    {"slow-12s", Variant{.gives_way = false,
                         .short_ack_wait = false,
                         .holds_cut_frame = false,
                         .twice_corrupts = false,
                         .slow_routine_ms = 12000,
                         .keeps_input = false,
                         .serves_waiting_enq = false,
                         .drops_pending_write = false,
                         .format_returns_to_loader = false}},
    {"slow-25s", Variant{.gives_way = false,
                         .short_ack_wait = false,
                         .holds_cut_frame = false,
                         .twice_corrupts = false,
                         .slow_routine_ms = 25000,
                         .keeps_input = false,
                         .serves_waiting_enq = false,
                         .drops_pending_write = false,
                         .format_returns_to_loader = false}},
    // The input readings, each with routines slow enough for them to matter.
    {"keeps-input", Variant{.gives_way = false,
                            .short_ack_wait = false,
                            .holds_cut_frame = false,
                            .twice_corrupts = false,
                            .slow_routine_ms = 12000,
                            .keeps_input = true,
                            .serves_waiting_enq = false,
                            .drops_pending_write = false,
                            .format_returns_to_loader = false}},
    {"serves-waiting-enq", Variant{.gives_way = false,
                                   .short_ack_wait = false,
                                   .holds_cut_frame = false,
                                   .twice_corrupts = false,
                                   .slow_routine_ms = 12000,
                                   .keeps_input = true,
                                   .serves_waiting_enq = true,
                                   .drops_pending_write = false,
                                   .format_returns_to_loader = false}},
    {"drops-pending-write", Variant{.gives_way = false,
                                    .short_ack_wait = false,
                                    .holds_cut_frame = false,
                                    .twice_corrupts = false,
                                    .slow_routine_ms = 0,
                                    .keeps_input = false,
                                    .serves_waiting_enq = false,
                                    .drops_pending_write = true,
                                    .format_returns_to_loader = false}},
};

// The variant of that name, or nothing for a name not in kNamedVariants.
ORGSIM_API std::optional<Variant> VariantByName(std::string_view name);
// Its name in kNamedVariants; a mix not named there joins the names of its
// readings with '+', e.g. "gives-way+twice-corrupts".
ORGSIM_API std::string VariantName(const Variant& variant);

// How long the loader's routines run before their status goes out. The
// defaults are typical figures of common NOR flash data sheets (AMD
// Am29F040B, 5 V, and Am29LV040B, 3 V, "Erase and programming performance")
// and of the organizer's CPU; the worst cases of the same tables are far
// longer (Variant::slow_routine_ms plays them).
struct RoutineTimes {
  // A 64 KB sector's erase, typically 1 s (Am29F040B; 0.7 s Am29LV040B). The
  // loader erases a bank (8 KB) when it first programs it: an eighth of it.
  uint32_t erase_ms_per_64kb = 1000;
  // A byte's programming, typically 7 us (Am29F040B; 9 us Am29LV040B).
  uint32_t program_us_per_byte = 9;
  // Summing flash is the CPU's work, not the part's: a loop of about 30
  // clock cycles a byte at 6 MHz.
  uint32_t checksum_us_per_byte = 5;
};

struct Config {
  // The device-information block: model name, two system lines, more lines,
  // each ended by CR LF. Extra lines may make it far larger than a packet.
  std::string model_name = "TR-150";
  std::string system_line1 = "SYSTEM V1.00";
  std::string system_line2 = "1999/04/01";
  std::vector<std::string> extra_lines = {"RAM 2048KB", "LANG EN"};
  // The short message sent when the host opens the port.
  std::string opening_message = "WSYS LINK";
  // Start in the loader, as an organizer whose update was interrupted.
  bool start_in_loader = false;
  // Ready queries answered with `busy_value` this many times before 0.
  uint32_t busy_replies = 0;
  uint8_t busy_value = 0x01;
  // Flash size in 8 KB banks (64 = 512 KB); taken as 8 to 512.
  uint32_t flash_banks = 64;
  // Flash contents at power-on; empty = an old system pattern. Longer
  // contents are cut, shorter ones padded with 0xFF.
  std::vector<uint8_t> initial_flash;
  // Pace both directions at the current line speed, 11 bits a byte.
  bool pacing = false;
  // Hold what the organizer sends up to this long, as a USB serial adapter's
  // latency timer does (orgsim/reply_hold.h); 0 passes it on at once.
  uint32_t reply_hold_ms = 0;
  // The flash offset of the loader's start-up jump (the low 16 bits of the
  // map's _JREPROG; 0 = none known). At a power-on the organizer starts in its
  // loader when its flash holds the jump's first byte (0x18) there, as an
  // update interrupted once the first 64 KB were programmed leaves it; else it
  // starts its system in normal link mode.
  uint32_t startup_jump_at = 0;
  Faults faults;
  Variant variant;
  RoutineTimes routine_times;
};

// Line traffic, for the protocol's floor: every byte and packet each way,
// the organizer's 50 ms pauses, and the seconds the bytes need at 11 bits a
// byte at the speed each went at.
struct Counters {
  uint64_t bytes_to_host = 0, bytes_from_host = 0;
  uint64_t packets_to_host = 0, packets_from_host = 0;  // acknowledged data packets
  uint64_t pauses = 0;                                  // 50 ms pauses after an ACK
  double wire_seconds = 0;     // both directions, 11 bits a byte at the speed in force
  double routine_seconds = 0;  // the loader's routines running, as it models them

  // Wire time, one 50 ms pause per packet and the routines' time.
  double FloorSeconds() const {
    return wire_seconds + 0.05 * static_cast<double>(pauses) + routine_seconds;
  }
};

// What the organizer saw.
struct Summary {
  std::string mode;  // "normal", "loader" or "hung up"
  uint32_t host_opens = 0;
  // System commands by kind and loader requests by operation.
  uint32_t opening_messages = 0;  // delivered (acknowledged by the host)
  uint32_t resets = 0, quits = 0, qim_all = 0, set_baud = 0, patch_send = 0;
  uint32_t unknown_commands = 0;
  uint32_t ready_queries = 0, reads = 0, writes = 0, calls = 0;
  uint32_t refused_requests = 0;             // requests answered with a non-zero status
  std::vector<uint32_t> speeds;              // the organizer's line speed, each change in order
  std::vector<std::string> routines_called;  // "RemoteUnlock", ... in call order
  std::vector<std::string> faults_fired;     // "silence from packet 12", ...
  bool unlocked = false;
  // The last checksum call: "none", "pass" or "fail", with both values.
  std::string checksum_result = "none";
  uint16_t checksum_expected = 0, checksum_computed = 0;
  bool databank_formatted = false;
  uint32_t flash_banks_programmed = 0;  // distinct banks erased this run
  // What it took twice. A message from the host acted on again: byte for byte
  // the one acted on before it, whose answer the host had not acknowledged or
  // which has none (a write request, the format call). A ready query repeated
  // after its answer was delivered is a new query, not counted.
  uint32_t packets_taken_twice = 0;
  // ... of them, those the loader acted on: its requests carry no sequence
  // number, so one taken twice is acted on twice. A query of the normal link
  // mode answered twice does no harm.
  uint32_t loader_requests_taken_twice = 0;
  // Each of them in words: what the first was taken as, and the repeat if it
  // was taken as something else, e.g. "write request E400+0002 taken again
  // as write data E400+0002", "call E300".
  std::vector<std::string> taken_twice;
  // ... of them, calls: a routine run twice.
  uint32_t routine_calls_run_twice = 0;
  // Flash programmings (RemoteProgFlash, RemoteProg64k) that touched bytes
  // already programmed since their bank's erase.
  uint32_t blocks_programmed_twice = 0;
  // Write requests given up because their data did not come
  // (Variant::drops_pending_write).
  uint32_t writes_dropped = 0;
  // The system lines the organizer reports: after a format, the new image's.
  std::string system_line1, system_line2;
  // Speeds seen on the host's side of the pseudo-terminal that did not match
  // the organizer's: bytes lost as a real line would garble them.
  uint32_t bytes_lost_to_speed_mismatch = 0;
  Counters traffic;  // as GetCounters() at the same moment

  std::string ToJson() const;
};

class SimulatorImpl;

class ORGSIM_API Simulator {
 public:
  explicit Simulator(Config config = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Makes the pseudo-terminal (the slave raw, 9600 bps) and starts serving
  // it, or says why the pair cannot be made.
  platform::Status Start();
  // The slave's path, e.g. "/dev/pts/7"; empty before Start().
  std::string SlavePath() const;
  // Makes the host's link for COMn (platform::PortLinkPath: $XDG_CONFIG_HOME/
  // vq3upd/ports/COMn, default ~/.config/...) a symbolic link to the slave,
  // replacing an older link of that name; any letter case names the same port.
  // Refuses other names, and refuses when neither XDG_CONFIG_HOME nor HOME is
  // set, since the host then looks up no link.
  platform::Status LinkAs(const std::string& port_name);
  // Ends the thread, closes the pseudo-terminal and removes the link it made.
  void Stop();
  // True once the organizer hung up (a fault) or was stopped.
  bool Finished() const;

  Summary GetSummary() const;
  Counters GetCounters() const;
  // The whole flash, flash_banks x 8 KB.
  std::vector<uint8_t> Flash() const;

 private:
  std::unique_ptr<SimulatorImpl> impl_;
};

// A sample update kit.
struct Kit {
  std::string rom_path, map_path, ini_path;
  // The image as the organizer's flash should hold it after a full update
  // (two zero bytes at _JREPROG), without a scrambling trailer.
  std::vector<uint8_t> image;
  uint32_t jreprog = 0, reprog = 0, refmtdbank = 0;  // the map's addresses
  // The system lines the organizer reports once it runs the new image.
  std::string new_system_line1, new_system_line2;
};

// Writes ROM image, loader map and VQ3UPD.ini into `dir` (made if missing).
// `kb` is the image size in kilobytes: a multiple of 8 from 64 to 4096.
// Files are written whole or not at all.
ORGSIM_API platform::Expected<Kit> WriteKit(const std::string& dir, uint32_t kb, bool scrambled);

}  // namespace orgsim
