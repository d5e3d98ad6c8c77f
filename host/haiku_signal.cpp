// The interrupt handler and console input.
//
// SIGINT may arrive anywhere: inside the allocator, in the middle of a
// compaction, inside a stream operation. The handler therefore does only
// two async-signal-safe things: it sets InterruptRequested and writes a
// byte to a pipe. The instruction loop polls the flag before every
// instruction and console input waits on the pipe together with standard
// input, so the report is made by Crash at a moment when every object is
// whole, and output buffered for standard output is written out as usual.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "host/haiku.h"
#include "shell/fatal.h"

volatile sig_atomic_t InterruptRequested = 0;

namespace {
int WakePipe[2] = {-1, -1};
unsigned char InputBuffer[4096];
ssize_t InputLength = 0;
ssize_t InputPos = 0;
bool InputEnded = false;
}  // namespace

void HaikuSIGINTHandler(int) {
  InterruptRequested = 1;
  if (WakePipe[1] >= 0) {
    int saved = errno;
    char b = 1;
    ssize_t r = write(WakePipe[1], &b, 1);
    (void)r;
    errno = saved;
  }
}

void HaikuInstallSIGINTHandler() {
#ifdef VEL_FUZZ
  // The fuzzer's own handler stays: an interrupt stops the fuzzer.
  return;
#endif
  if (WakePipe[0] < 0 && pipe(WakePipe) == 0) {
    for (int fd : WakePipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = HaikuSIGINTHandler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART: a write to standard output blocked on a full pipe or
  // terminal goes on after the handler instead of failing with EINTR,
  // which would make stdio drop the buffered lines. Console input is not
  // held up by it: poll() is never restarted, and the wake pipe ends the
  // wait in any case.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

void HaikuActOnInterrupt() {
  InterruptRequested = 0;
  Crash("HaikuSIGINTHandler: quitting on user's request");
}

void HaikuResetConsoleInput() {
  InputLength = InputPos = 0;
  InputEnded = false;
}

void HaikuForgetConsoleEnd() { InputEnded = false; }

int HaikuReadConsoleByte() {
  for (;;) {
    int c = HaikuNextConsoleByte();
    if (c != kConsoleInterrupted) return c;
    HaikuActOnInterrupt();
  }
}

int HaikuNextConsoleByte() {
  for (;;) {
    if (InterruptRequested) return kConsoleInterrupted;
    if (InputPos < InputLength) return InputBuffer[InputPos++];
    if (InputEnded) return -1;
    int fd = fileno(stdin);
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int n = poll(fds, WakePipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      InputEnded = true;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      char drain[16];
      while (read(WakePipe[0], drain, sizeof drain) > 0) {}
      continue;
    }
    ssize_t got = read(fd, InputBuffer, sizeof InputBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      InputEnded = true;
      continue;
    }
    InputLength = got;
    InputPos = 0;
  }
}
