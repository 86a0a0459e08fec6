// Every way a process ends with a port open closes it cleanly: a foreign C
// client of the shipped libraries, in a child process, leaves without
// TPXClose and must end with status 0, not die in the library's unload.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/modules.h"

extern char** environ;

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
    char* argv[] = {const_cast<char*>(client.c_str()), const_cast<char*>(e.mode), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv, environ), 0) << client;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << e.how << ": killed by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << e.how;
    }
  }
}

}  // namespace
