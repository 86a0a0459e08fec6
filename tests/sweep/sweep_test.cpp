// The single-fault sweep: every fault kind at data frames N of a 72 KB
// update, each run bounded, truthful and recovered by one more Update.
//
// ctest runs a sample of N (every VQ3_SWEEP_STRIDE-th frame, default 7, 29
// under the sanitizers, and the first and last frames and those of the calls
// whose routines run longest); VQ3_SWEEP_STRIDE=1 runs every N (the
// sweep_full target). The table goes to stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "linklib/linklib_exports.h"
#include "tests/sweep/sweep.h"

namespace sweep {
namespace {

#ifdef VQ3_SWEEP_DEFAULT_STRIDE
constexpr uint32_t kDefaultStride = VQ3_SWEEP_DEFAULT_STRIDE;
#else
constexpr uint32_t kDefaultStride = 7;
#endif
constexpr uint32_t kEdgeFrames = 3;      // always run: the first and the last frames
constexpr size_t kViolationsShown = 12;  // per kind, the rest are counted

// The organizer as specified runs at the stride; each other reading at a
// third of that sample, unless VQ3_SWEEP_STRIDE sets one stride for all.
constexpr uint32_t kVariantThinning = 3;

// A slow organizer's runs cost more of virtual time and so of real time; its
// readings matter where a routine runs long, whose frames every sample holds,
// so elsewhere it runs at a third of the other readings' sample.
constexpr uint32_t kSlowThinning = 3;

uint32_t Stride(bool specified = true, bool slow = false) {
  const char* text = std::getenv("VQ3_SWEEP_STRIDE");
  const long stride = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (stride > 0) return static_cast<uint32_t>(stride);
  if (specified) return kDefaultStride;
  return kDefaultStride * kVariantThinning * (slow ? kSlowThinning : 1);
}

// The frames of a fault-free update, measured once.
const CleanRun& Clean() {
  static const CleanRun clean = RunClean();
  return clean;
}

// The calls whose routines run longest: RemoteProg64k, the first block of a
// bank (it erases the bank) and RemoteChkSum, by their data frame.
std::vector<uint32_t> LongRoutineFrames(const std::map<uint32_t, std::vector<uint8_t>>& calls) {
  std::vector<uint32_t> frames;
  bool bank_seen = false;
  for (const auto& [n, call] : calls) {
    const uint16_t entry = static_cast<uint16_t>(call[10] | call[11] << 8);
    const bool first_of_bank = entry == 0xE300 && call[2] == 0x00 && call[3] == 0xA0;
    if (entry == 0xE880 || entry == 0xE400 || (first_of_bank && !bank_seen)) frames.push_back(n);
    bank_seen = bank_seen || first_of_bank;
  }
  return frames;
}

// Every sample holds the frames of those calls and of their answers.
bool NearLongRoutine(uint32_t n) {
  constexpr uint32_t kAnswerFrames = 2;  // the status, and its repeat
  static const std::vector<uint32_t> frames = LongRoutineFrames(Clean().calls);
  return std::any_of(frames.begin(), frames.end(),
                     [n](uint32_t f) { return n >= f && n <= f + kAnswerFrames; });
}

// Rows gathered by every test of this process, printed at its end.
struct Table {
  std::mutex lock;
  std::map<std::string, std::map<FaultKind, KindTally>> rows;  // by organizer variant
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
Table& Rows() {
  static Table table;
  return table;
}

class PrintTable : public ::testing::Environment {
 public:
  void TearDown() override {
    Table& t = Rows();
    if (t.rows.empty()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.start).count();
    std::string out = "\nSingle-fault sweep, 72 KB update, " + std::to_string(Clean().data_frames) +
                      " data frames, N every " + std::to_string(Stride()) +
                      " (other variants: " + std::to_string(Stride(false)) + ", slow ones " +
                      std::to_string(Stride(false, true)) + "; and the first and last " +
                      std::to_string(kEdgeFrames) + ", and the longest routines' calls)\n";
    for (const auto& [variant, rows] : t.rows) {
      out.append("\n").append(TableHeader());
      std::vector<KindTally> tallies;
      for (const auto& [kind, tally] : rows) {
        out += TableRow(kind, tally);
        tallies.push_back(tally);
      }
      out += VariantSummary(variant, tallies);
    }
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "real time of the whole sweep: %.1f s; bound per update: %u s virtual\n", seconds,
                  kBoundMs / 1000);
    out += tail;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }
};
const auto* const kPrint = ::testing::AddGlobalTestEnvironment(new PrintTable);

TEST(FaultSweep, FaultFreeUpdateCompletesInVirtualTime) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  const CleanRun& clean = Clean();
  EXPECT_EQ(clean.result.outcome, vq3::Outcome::kUpdated);
  EXPECT_TRUE(clean.result.violations.empty()) << clean.result.violations.front();
  // Requests, data, statuses and calls of 72 one-KB blocks, at the least.
  EXPECT_GT(clean.data_frames, 72u * 3);
  std::printf("fault-free update: %u data frames, %.1f s virtual time\n", clean.data_frames,
              clean.result.virtual_ms / 1000.0);
}

// "gives_way_3": gtest names allow letters, digits and underscores only.
std::string TestName(const std::tuple<orgsim::NamedVariant, FaultKind>& param) {
  std::string name;
  for (const char c : std::get<0>(param).name) name.push_back(c == '-' ? '_' : c);
  name.push_back('_');
  name.append(std::to_string(static_cast<int>(std::get<1>(param))));
  return name;
}

class EveryFault : public ::testing::TestWithParam<std::tuple<orgsim::NamedVariant, FaultKind>> {};

TEST_P(EveryFault, EndsBoundedTruthfulRecoverableAndTakenOnce) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  const uint32_t frames = Clean().data_frames;
  ASSERT_GT(frames, 0u);
  const auto& [variant, kind] = GetParam();
  const std::string name(variant.name);
  KindTally tally;
  const bool slow = variant.variant.slow_routine_ms != 0;
  const uint32_t stride = Stride(name == "specified", slow);
#ifdef VQ3_SWEEP_DEFAULT_STRIDE
  // Under the sanitizers, which look for memory faults, the longest
  // routines' frames are added only where routine time is the reading: the
  // organizer as specified and the slow ones (the plain build adds them to
  // every reading, for the table).
  const bool long_routines = name == "specified" || slow;
#else
  const bool long_routines = true;
#endif
  for (uint32_t n = 1; n <= frames; ++n) {
    const bool edge =
        n <= kEdgeFrames || n + kEdgeFrames > frames || (long_routines && NearLongRoutine(n));
    if (!edge && n % stride != 0) continue;
    tally.Add(n, RunWithFault({kind, n}, {}, variant.variant));
  }
  for (size_t i = 0; i < tally.violations.size() && i < kViolationsShown; ++i) {
    ADD_FAILURE() << name << ", " << KindName(kind) << ", " << tally.violations[i];
  }
  EXPECT_TRUE(tally.violations.empty()) << tally.violations.size() << " violations in all";
  EXPECT_EQ(tally.recoveries, tally.runs);
  EXPECT_EQ(tally.unformatted_untold, 0u);
  EXPECT_EQ(tally.taken_twice, 0u);
  EXPECT_EQ(tally.programmed_twice, 0u);
  EXPECT_EQ(tally.calls_run_twice, 0u);
  // The line alone may stop an update only where a reason says why.
  EXPECT_TRUE(tally.unexplained.empty()) << tally.unexplained.front();
  // A fault on a call, a ready query or a read is healed in the run, or explained.
  EXPECT_EQ(tally.answered_healed + tally.answered_explained, tally.answered_runs);
  std::printf("%s:\n%s%s", name.c_str(), TableHeader().c_str(), TableRow(kind, tally).c_str());
  std::printf("  slowest: N=%u\n", tally.largest_at);
  for (size_t i = 0; i < tally.unexplained.size() && i < kViolationsShown; ++i)
    std::printf("  stopped by the line alone, %s\n", tally.unexplained[i].c_str());
  std::lock_guard<std::mutex> hold(Rows().lock);
  Rows().rows[name][kind] = tally;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryFault,
                         ::testing::Combine(::testing::ValuesIn(orgsim::kNamedVariants),
                                            ::testing::ValuesIn(kAllKinds)),
                         [](const auto& info) { return TestName(info.param); });

// A flash or checksum routine that runs almost as long as the host listens
// for its answer, its call's ACK lost: against every reading the update ends
// in success, the image in flash, nothing taken or run twice.
TEST(FaultSweep, ACallsLostAckIsHealedWhileItsRoutineRunsUpToTheBound) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  constexpr uint32_t kRoutineMs = ZEP_ROUTINE_BOUND_MS - 5000;
  for (const orgsim::NamedVariant& named : orgsim::kNamedVariants) {
    orgsim::Variant variant = named.variant;
    variant.slow_routine_ms = kRoutineMs;
    const CleanRun clean = RunClean(variant);
    ASSERT_EQ(clean.result.outcome, vq3::Outcome::kUpdated) << named.name;
    const std::vector<uint32_t> frames = LongRoutineFrames(clean.calls);
    ASSERT_EQ(frames.size(), 3u) << named.name;
    for (const uint32_t n : frames) {
      const RunResult r = RunWithFault({FaultKind::kAckLost, n}, {}, variant);
      EXPECT_TRUE(r.fired) << named.name << ", N=" << n;
      EXPECT_EQ(r.outcome, vq3::Outcome::kUpdated) << named.name << ", N=" << n;
      for (const std::string& v : r.violations)
        ADD_FAILURE() << named.name << ", N=" << n << ": " << v;
    }
  }
}

// The line's faults once more at the other transfer speed the settings
// allow (the sweep above transfers at 38400; the start is at 9600 in both).
TEST(FaultSweep, NoiseAndEndlessTalkAt19200) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  const uint32_t frames = Clean().data_frames;
  const std::string settings = SweepWorld::Get().SettingsAtSpeed(19200);
  ASSERT_FALSE(settings.empty());
  for (const FaultKind kind : {FaultKind::kNoise, FaultKind::kChatter}) {
    KindTally tally;
    for (uint32_t n = 1; n <= frames; n += frames / 8)
      tally.Add(n, RunWithFault({kind, n}, settings));
    for (size_t i = 0; i < tally.violations.size() && i < kViolationsShown; ++i) {
      ADD_FAILURE() << KindName(kind) << " at 19200, " << tally.violations[i];
    }
    EXPECT_EQ(tally.recoveries, tally.runs) << KindName(kind);
    std::fputs((std::string("at 19200 bps:\n") + TableHeader() + TableRow(kind, tally)).c_str(),
               stdout);
  }
}

}  // namespace
}  // namespace sweep
