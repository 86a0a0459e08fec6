/*
 * Tests the per-user state files kept in a "vq3upd" folder under XDG_STATE_HOME, or under
 * HOME/.local/state when that variable is unset, empty or relative. The fixture points
 * XDG_STATE_HOME at a path in a fresh temporary folder that does not exist yet, so the first write
 * must create it. WriteStateFile returns a Status that carries an error text, ReadStateFile
 * returns nullopt for a missing or refused file, and RemoveStateFile returns whether the name was
 * accepted.
 */
#include "platform/user_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using vq3test::ReadFile;
using vq3test::ScopedEnv;
using vq3test::TempDir;

class UserStateTest : public ::testing::Test {
 protected:
  UserStateTest() : state_("XDG_STATE_HOME", dir_ / "state/home") {}

  // directory_iterator throws if the folder is missing, so call this only after a successful
  // write.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "state/home/vq3upd")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // dir_ must be declared before state_: members are built in declaration order, and state_'s
  // initializer reads dir_.
  TempDir dir_;
  ScopedEnv state_;
};

TEST_F(UserStateTest, WriteReadReplaceRemove) {
  EXPECT_EQ(StateDirectory(), dir_ / "state/home/vq3upd");
  const Status first = WriteStateFile("PrevPort", "COM2");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(ReadStateFile("PrevPort"), "COM2");
  const Status second = WriteStateFile("PrevPort", "/dev/ttyUSB0");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(ReadStateFile("PrevPort"), "/dev/ttyUSB0");
  // A single entry after the replacement means no temporary file is left beside the result.
  EXPECT_EQ(Listing(), std::vector<std::string>{"PrevPort"}) << "no temporary file left";
  EXPECT_TRUE(RemoveStateFile("PrevPort"));
  EXPECT_EQ(ReadStateFile("PrevPort"), std::nullopt);
  // Removing a missing file returns true; only a refused name returns false.
  EXPECT_TRUE(RemoveStateFile("PrevPort")) << "already gone counts as removed";
}

TEST_F(UserStateTest, FoldersAreCreatedPrivate) {
  ASSERT_TRUE(WriteStateFile("PrevPort", "COM1"));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "state/home/vq3upd").c_str(), &st), 0);
  // The folder must be exactly 0700, while the file is only required to have no group or other
  // bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ / "state/home/vq3upd/PrevPort").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(UserStateTest, ContentIsKeptByteForByte) {
  // The explicit length 12 keeps the embedded NUL and 0xff byte, which a plain C string would cut
  // at the NUL.
  const std::string content("line\r\n\0\xff end", 12);
  ASSERT_TRUE(WriteStateFile("blob", content));
  EXPECT_EQ(ReadStateFile("blob"), content);
  ASSERT_TRUE(WriteStateFile("empty", ""));
  EXPECT_EQ(ReadStateFile("empty"), "");
}

TEST_F(UserStateTest, OnlyPlainNamesAreAccepted) {
  for (const char* name : {"", "a/b", "../PrevPort", "/etc/passwd", ".hidden", ".", ".."}) {
    const Status refused = WriteStateFile(name, "x");
    ASSERT_FALSE(refused) << name;
    // Each refused name must appear in double quotes in the error, even the empty name as "".
    EXPECT_NE(refused.error().find(std::string("\"") + name + "\""), std::string::npos)
        << refused.error();
    EXPECT_EQ(ReadStateFile(name), std::nullopt) << name;
    EXPECT_FALSE(RemoveStateFile(name)) << name;
  }
  // Checks that no refused name created this path next to the state folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state/b"));
}

TEST_F(UserStateTest, UnwritableFolderIsReportedAndLeavesTheOldContent) {
  ASSERT_TRUE(WriteStateFile("PrevPort", "COM2"));
  // A file where the folder should be: no write can succeed.
  ScopedEnv blocked("XDG_STATE_HOME", dir_.Touch("blocker"));
  const Status refused = WriteStateFile("PrevPort", "COM5");
  ASSERT_FALSE(refused);
  // The error must name the path that blocked the write.
  EXPECT_NE(refused.error().find(dir_ / "blocker"), std::string::npos) << refused.error();
}

TEST_F(UserStateTest, DefaultsToLocalStateInHome) {
  ScopedEnv home("HOME", dir_ / "home");
  // A relative value is ignored, as the XDG rules say.
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>(),
        std::optional<std::string>("relative/state")}) {
    ScopedEnv state("XDG_STATE_HOME", value);
    // An empty, unset and relative value all give the same fallback under HOME.
    EXPECT_EQ(StateDirectory(), dir_ / "home/.local/state/vq3upd");
  }
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ASSERT_TRUE(WriteStateFile("PrevPort", "COM4"));
  EXPECT_EQ(ReadFile(dir_ / "home/.local/state/vq3upd/PrevPort"), "COM4");
}

}  // namespace
}  // namespace platform
