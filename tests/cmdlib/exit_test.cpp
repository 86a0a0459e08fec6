// Every way a process ends with a port open closes it cleanly: a foreign C
// client of the shipped libraries, in a child process, leaves without
// TPXClose and must end with status 0, not die in the library's unload.
#include <gtest/gtest.h>

#include <string>

#include "platform/modules.h"
#include "tests/support/child_process.h"

namespace {

struct Ending {
  const char* mode;
  const char* how;
};

TEST(ExitWithPortOpen, EndsCleanly) {
  const Ending endings[] = {
      {"return", "return from main"},
      {"exit", "exit()"},
      {"signal", "a signal handler that calls exit()"},
      {"dlclose", "dlclose, after which the port is free again"},
  };
  const std::string client = platform::ProgramDirectory() + "/tpxcmd_exit_client";
  for (const Ending& e : endings) {
    const vq3test::ChildResult r = vq3test::RunChild(client, {e.mode});
    EXPECT_EQ(r.exit_code, 0) << e.how << " (-1: ended by a signal)\n" << vq3test::Shown(r);
  }
}

}  // namespace
