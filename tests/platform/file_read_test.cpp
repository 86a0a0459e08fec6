/*
 * Checks ReadRegularFile against real files made in a temporary folder: a regular file within the
 * byte limit is read whole, and anything else is refused with a state and a Why text giving the
 * reason. Each case pairs a name and a link choice with the expected state, text and reason; the
 * permission case runs only as an ordinary user.
 */
#include "platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using vq3test::TempDir;

// The stream is a temporary, so the file is closed and complete before the next line reads it.
void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(ReadRegularFileTest, TakesOnlyAWholeRegularFileWithinTheLimit) {
  TempDir dir;
  Write(dir / "four", "abcd");
  Write(dir / "five", "abcde");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link points at the four-byte file, so following it reads abcd, while kNoFollow refuses the
  // link itself as not regular.
  ASSERT_EQ(symlink((dir / "four").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    const char* name;
    Links links;
    FileRead::State state;
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {.name = "four",
       .links = Links::kFollow,
       .state = FileRead::kRead,
       .text = "abcd",
       .why = ""},
      {.name = "five",
       .links = Links::kFollow,
       .state = FileRead::kTooLarge,
       .text = "",
       .why = "larger than 4 bytes"},
      {.name = "missing",
       .links = Links::kFollow,
       .state = FileRead::kMissing,
       .text = "",
       .why = "No such file or directory"},
      {.name = "",
       .links = Links::kFollow,
       .state = FileRead::kMissing,
       .text = "",
       .why = "No such file or directory"},
      // A FIFO with no writer must neither hang the read nor count as a file.
      {.name = "fifo",
       .links = Links::kFollow,
       .state = FileRead::kNotRegular,
       .text = "",
       .why = "not a regular file"},
      {.name = "link",
       .links = Links::kFollow,
       .state = FileRead::kRead,
       .text = "abcd",
       .why = ""},
      {.name = "link",
       .links = Links::kNoFollow,
       .state = FileRead::kNotRegular,
       .text = "",
       .why = "not a regular file"},
      {.name = ".",
       .links = Links::kFollow,
       .state = FileRead::kFolder,
       .text = "",
       .why = "a folder"},
  };
  for (const Case& c : cases) {
    // An empty name becomes a path inside a subfolder that does not exist, which is still reported
    // as kMissing.
    const std::string path = *c.name == '\0' ? dir / "" + "nothing/x" : dir / c.name;
    // Every case uses a limit of 4 bytes, so the five-byte file is the first over it; Why takes
    // the same limit to word the too-large reason.
    const FileRead read = ReadRegularFile(path, 4, c.links);
    EXPECT_EQ(read.state, c.state) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
    EXPECT_EQ(read.Why(4), c.why) << c.name;
  }
}

TEST(ReadRegularFileTest, AnEmptyFileAndOneAtTheLimitAreRead) {
  TempDir dir;
  Write(dir / "empty", "");
  Write(dir / "full", std::string(4096, 'x'));
  // A limit of 0 still reads an empty file, and 4096 bytes under a limit of 4096 are read, so a
  // file exactly at the limit is accepted.
  EXPECT_EQ(ReadRegularFile(dir / "empty", 0).state, FileRead::kRead);
  const FileRead full = ReadRegularFile(dir / "full", 4096);
  ASSERT_EQ(full.state, FileRead::kRead);
  EXPECT_EQ(full.text.size(), 4096u);
}

TEST(ReadRegularFileTest, AFileThatCannotBeOpenedSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file; the ordinary user's pass runs this";
  TempDir dir;
  Write(dir / "secret", "x");
  ASSERT_EQ(chmod((dir / "secret").c_str(), 0), 0);
  const FileRead read = ReadRegularFile(dir / "secret", 10);
  EXPECT_EQ(read.state, FileRead::kUnreadable);
  EXPECT_EQ(read.Why(10), "unreadable (Permission denied)");
}

}  // namespace
}  // namespace platform
