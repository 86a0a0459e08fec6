/*
 * Tests Trace and Tracef, which append text to the file named by VQ3_TRACE, write to standard
 * error when the value is "-", and write nowhere when it is unset or empty. Each test makes its
 * own temporary folder and sets the variable through a ScopedEnv that lasts only for its scope. A
 * hook set with SetTraceHook sees every text whether or not a file is named.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using vq3test::ReadFile;
using vq3test::ScopedEnv;
using vq3test::TempDir;

TEST(Trace, AppendsEachTextExactlyAndAtOnce) {
  TempDir dir;
  const std::string file = dir / "trace.log";
  ScopedEnv trace("VQ3_TRACE", file);
  Trace("WSYS RESET sent\n");
  // Reading straight after the call shows the text reaches the file before Trace returns.
  EXPECT_EQ(ReadFile(file), "WSYS RESET sent\n") << "must be in the file when Trace returns";
  Trace("no line feed added");
  Tracef(" %d bytes.\n", 2048);
  // Trace adds no line feed, so the Tracef text continues the same line.
  EXPECT_EQ(ReadFile(file), "WSYS RESET sent\nno line feed added 2048 bytes.\n");
}

TEST(Trace, KeepsWhatTheFileHeldBefore) {
  TempDir dir;
  // The file already exists and holds text, so Trace must open it for appending rather than
  // truncating it.
  const std::string file = dir.Touch("trace.log");
  { std::ofstream(file) << "earlier run\n"; }
  ScopedEnv trace("VQ3_TRACE", file);
  Trace("this run\n");
  EXPECT_EQ(ReadFile(file), "earlier run\nthis run\n");
}

TEST(Trace, VariableIsReadAtEachCall) {
  TempDir dir;
  {
    ScopedEnv trace("VQ3_TRACE", dir / "a.log");
    // If the path were read once and kept, "to b" would land in a.log too.
    Trace("to a\n");
  }
  {
    ScopedEnv trace("VQ3_TRACE", dir / "b.log");
    Trace("to b\n");
  }
  EXPECT_EQ(ReadFile(dir / "a.log"), "to a\n");
  EXPECT_EQ(ReadFile(dir / "b.log"), "to b\n");
}

TEST(Trace, WithoutTheVariableNothingIsWritten) {
  TempDir dir;
  ScopedEnv trace("VQ3_TRACE", std::nullopt);
  testing::internal::CaptureStderr();
  Trace("nowhere\n");
  Tracef("%s\n", "nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // No default file is created in the current folder or anywhere else in the test's folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Trace, DashMeansStandardError) {
  ScopedEnv trace("VQ3_TRACE", "-");
  testing::internal::CaptureStderr();
  Trace("to stderr\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST(Trace, FormattedTextIsCutAt1023Characters) {
  TempDir dir;
  ScopedEnv trace("VQ3_TRACE", dir / "trace.log");
  const std::string long_text(5000, 'x');
  Tracef("%s", long_text.c_str());
  // Of 5000 characters, exactly 1023 arrive; the rest is dropped rather than written in a later
  // piece.
  EXPECT_EQ(ReadFile(dir / "trace.log"), std::string(1023, 'x'));
}

TEST(Trace, UnwritableTargetIsIgnored) {
  TempDir dir;
  ScopedEnv trace("VQ3_TRACE", dir / "no-such-folder/trace.log");
  Trace("lost quietly\n");  // must neither crash nor create the folder
  // Trace creates no missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

// A FIFO with no reader would hold the first text for good; with a reader,
// a device or a FIFO is still no trace file.
TEST(Trace, TargetThatIsNotARegularFileGetsNothingAndNeverBlocks) {
  TempDir dir;
  const std::string fifo = dir / "trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    ScopedEnv trace("VQ3_TRACE", fifo);
    // With no reader, a blocking open for writing would hang here, so Trace must not wait on the
    // target.
    Trace("not for a FIFO without a reader\n");  // returns at once
  }
  // O_NONBLOCK lets the test open the read end without waiting for a writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    ScopedEnv trace("VQ3_TRACE", fifo);
    Trace("not for a FIFO with a reader either\n");
  }
  char byte = 0;
  // 0 (no writer) or -1 (no data) both mean the FIFO received nothing.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(TraceHook, SeesEveryTextAlsoWithoutTheVariableAndTheFileStillGetsIt) {
  TempDir dir;
  std::vector<std::string> seen;
  SetTraceHook([&seen](const char* text) {
    seen.emplace_back(text);
    // This inner Trace reaches the file but not the hook again, so seen keeps only two entries.
    Trace("from inside the hook\n");  // must not recurse into the hook
  });
  {
    // An empty value counts as no file, yet the hook still gets the text.
    ScopedEnv none("VQ3_TRACE", "");
    Trace("Flash 0x10000\n");
  }
  const std::string file = dir / "trace.log";
  {
    ScopedEnv trace("VQ3_TRACE", file);
    Tracef("Checksum %s\n", "OK");
  }
  SetTraceHook(nullptr);
  Trace("after removal\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"Flash 0x10000\n", "Checksum OK\n"}));
  // "Checksum OK" precedes the hook's own text, so the file is written before the hook runs; the
  // first inner Trace ran while the value was empty and went nowhere.
  EXPECT_EQ(ReadFile(file), "Checksum OK\nfrom inside the hook\n");
}

}  // namespace
}  // namespace platform
