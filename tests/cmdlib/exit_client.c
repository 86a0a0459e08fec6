/*
 * A foreign C client of libTPXCmd.so that leaves with its port still open:
 * it loads the library from its own folder, calls TPXInit and TPXOpen on a
 * pseudo-terminal it made itself, and then ends as its first argument says:
 *
 *   return    returns from main
 *   exit      calls exit()
 *   signal    a SIGTERM handler calls exit()
 *   dlclose   unloads the library, then checks that the port is free again
 *
 * Exit status 0 when all went well; 2 when the library could not be set up;
 * 3 when the port was still held after dlclose. A crash in the library's
 * unload shows as a signal (or as a sanitizer's failure status).
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

typedef uint8_t (*InitFn)(uint32_t);
typedef uint8_t (*OpenFn)(const char*);

static void ExitOnSignal(int signal_number) {
  (void)signal_number;
  exit(0);
}

/* True when this process can claim the port as the library claims it. */
static int PortIsFree(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int free_again = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free_again;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];

  char library[4096];
  ssize_t n = readlink("/proc/self/exe", library, sizeof library - 32);
  if (n <= 0) return 2;
  library[n] = '\0';
  char* slash = strrchr(library, '/');
  if (slash == NULL) return 2;
  strcpy(slash + 1, "libTPXCmd.so");

  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  char port[256];
  if (openpty(&master, &slave, port, &raw, NULL) != 0) return 2;
  close(slave);

  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  InitFn init = (InitFn)dlsym(module, "TPXInit");
  OpenFn open_port = (OpenFn)dlsym(module, "TPXOpen");
  if (init == NULL || open_port == NULL || init(0) != 1 || open_port(port) != 1) return 2;

  if (strcmp(mode, "exit") == 0) exit(0);
  if (strcmp(mode, "signal") == 0) {
    signal(SIGTERM, ExitOnSignal);
    raise(SIGTERM);
    return 2; /* not reached */
  }
  if (strcmp(mode, "dlclose") == 0) {
    if (dlclose(module) != 0) return 2;
    return PortIsFree(port) ? 0 : 3;
  }
  return strcmp(mode, "return") == 0 ? 0 : 2;
}
