// The shipped library over a real pseudo-terminal: COM2 linked to it opens
// with the organizer's line settings, and messages go both ways with a peer
// thread playing the organizer in real time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "far_end.h"
#include "linklib/linklib_exports.h"
#include "platform/windows.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using linktest::Bytes;
using linktest::Pattern;

// Real milliseconds from the steady clock, cut to 32 bits to match the times the peers take;
// unsigned subtraction of two such values still gives the right difference across a wrap.
uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Plays a peer on the master side of a pseudo-terminal in its own thread.
class PtyPeer {
 public:
  // Opens a raw pseudo-terminal pair and keeps only the master end. The master is made
  // non-blocking so the serving loop's read returns at once when nothing is waiting.
  PtyPeer() {
    termios raw{};
    cfmakeraw(&raw);
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    slave_path_ = name;
    close(slave);  // the host opens it by name
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPeer() {
    Stop();
    close(master_);
  }
  // Stops any thread already serving first, so one thread at a time drives the master. The peer is
  // held by reference and must outlive the next Stop.
  void Start(linktest::Peer& peer) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, &peer] { Serve(peer); });
  }
  // The loop sees the flag within about one 2 ms poll plus one pass. Join is skipped when no
  // thread runs, so the destructor can call Stop on a peer that was never started.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& slave_path() const { return slave_path_; }

 private:
  // Each pass waits up to 2 ms for input and hands what was read to the peer with the real time.
  // An empty read still runs the peer, so timed replies go out on the clock. Its whole output is
  // then written, retrying after 1 ms while the master will not take more.
  void Serve(linktest::Peer& peer) {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 2);
      Bytes in(4096);
      const ssize_t n = read(master_, in.data(), in.size());
      // A failed read, such as when nothing is ready on the non-blocking master, counts as zero
      // bytes.
      in.resize(n > 0 ? static_cast<size_t>(n) : 0);
      Bytes out;
      peer.Run(in, NowMs(), out);
      for (size_t done = 0; done < out.size();) {
        const ssize_t w = write(master_, out.data() + done, out.size() - done);
        if (w > 0)
          done += static_cast<size_t>(w);
        else
          poll(nullptr, 0, 1);
      }
    }
  }

  int master_ = -1;
  std::string slave_path_;
  std::thread thread_;
  std::atomic<bool> stop_{true};
};

class PtyTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points at the temp folder, whose vq3upd/ports/COM2 entry is a link to the pty
  // slave; that is the name the tests open below.
  void SetUp() override {
    fs::create_directories(config_ / "vq3upd" / "ports");
    fs::create_symlink(pty_.slave_path(), config_ / "vq3upd" / "ports" / "COM2");
  }

  // Declared first, so it exists when config_ and config_home_ are built from it. pty_ is declared
  // last, so it is destroyed first and its thread stops before the folder goes.
  vq3test::TempDir dir_;
  const fs::path config_{dir_.path()};
  vq3test::ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.path()};
  PtyPeer pty_;
};

TEST_F(PtyTest, Com2OpensAt9600With8DataBitsAndOneStopBit) {
  // The lower-case name opens the COM2 link, so port names are matched without regard to case.
  const int32_t port = OpenZepByName("com2");
  ASSERT_NE(port, ZEP_INVALID_PORT) << "status " << GetErrorStatus();
  termios t{};
  // The port handle is used directly as a file descriptor for the terminal settings.
  ASSERT_EQ(tcgetattr(port, &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "no XON/XOFF";
  EXPECT_EQ(OpenZepByName("COM2"), ZEP_INVALID_PORT) << "the port is held exclusively";
  EXPECT_EQ(GetErrorStatus(), 999);
  // Changing the speed leaves the character size at 8 bits.
  EXPECT_EQ(ZEPSetSpeed(port, 38400), 1);
  ASSERT_EQ(tcgetattr(port, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  CloseZep(port);
}

TEST_F(PtyTest, FiveThousandBytesGoEachWay) {
  const int32_t port = OpenZepByName("COM2");
  ASSERT_NE(port, ZEP_INVALID_PORT);

  linktest::ReceivingPeer receiver;
  pty_.Start(receiver);
  const Bytes out = Pattern(5000, 1);
  // 5000 bytes arrive as three data frames, the last marked 0xFFFF. The peer thread is joined
  // before its fields are read, so its writes are complete when they are checked.
  EXPECT_EQ(SendZep(0, port, out.data(), 5000, 20000, 0), 1);
  pty_.Stop();
  EXPECT_EQ(receiver.message, out);
  ASSERT_EQ(receiver.data_frames.size(), 3u);
  EXPECT_EQ(receiver.data_frames[2].block, 0xFFFF);

  const Bytes in = Pattern(5000, 2);
  linktest::SendingPeer sender(linktest::SendingPeer::MessageFrames(in));
  pty_.Start(sender);
  Bytes got(8192);
  int32_t n = 0;
  EXPECT_EQ(ReceiveZep(0, port, got.data(), static_cast<int32_t>(got.size()), &n, 20000, 0), 1);
  pty_.Stop();
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, in);
  EXPECT_EQ(GetErrorStatus(), 0);
  CloseZep(port);
}

// The device really goes with the close: the waiting receive must not touch
// it again (under AddressSanitizer a use after free fails the test).
TEST_F(PtyTest, PortClosedByAWindowProcedureDuringAReceiveFailsIt) {
  const int32_t port = OpenZepByName("COM2");
  ASSERT_NE(port, ZEP_INVALID_PORT);
  // The window procedure closes the port when the posted message is dispatched. That happens while
  // ReceiveZep waits, so the receive must fail within a second rather than wait on the closed
  // device.
  const platform::WindowId window =
      platform::CreateWindow([port](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
        if (msg == 0x8004) CloseZep(port);
      });
  EXPECT_TRUE(platform::PostMessage(window, 0x8004, 0, 0));
  Bytes got(64);
  int32_t n = 0;
  const uint32_t start = NowMs();
  EXPECT_EQ(ReceiveZep(0, port, got.data(), 64, &n, 0, 0), 0);
  EXPECT_LT(NowMs() - start, 1000u) << "the closed port is not waited on";
  platform::DestroyWindow(window);
  // Reopening works only if the close really released the device.
  const int32_t again = OpenZepByName("COM2");
  EXPECT_NE(again, ZEP_INVALID_PORT) << "the port was closed for good";
  CloseZep(again);
}

}  // namespace
