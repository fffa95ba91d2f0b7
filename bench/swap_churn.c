// Swaps directories of a tree with symbolic links, again and again, while another program walks
// the tree: the churn that bench/churn.sh counts walks against. Each swap is one RENAME_EXCHANGE,
// held 0-400 us, then exchanged back, and 0-400 us before the next; every swap is undone before
// the program ends.
// Usage: swap_churn SECONDS LINK_DIRECTORY DIRECTORY...; the links are LINK_DIRECTORY/root,
// LINK_DIRECTORY/up and LINK_DIRECTORY/dot.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopRequested = 0;

static void RequestStop(int signalNumber) {
  (void)signalNumber;
  stopRequested = 1;
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// A pause of 0 to 400 microseconds, at random.
static void PauseAtRandom(void) {
  const struct timespec pause = {0, (long)(rand() % 401) * 1000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SECONDS LINK_DIRECTORY DIRECTORY...\n", argv[0]);
    return 2;
  }
  const double seconds = atof(argv[1]);
  static const char* const linkNames[] = {"root", "up", "dot"};
  char links[3][4096];
  for (int i = 0; i < 3; ++i) {
    if (snprintf(links[i], sizeof links[i], "%s/%s", argv[2], linkNames[i]) >=
        (int)sizeof links[i]) {
      fprintf(stderr, "%s: link directory name too long\n", argv[0]);
      return 2;
    }
  }
  char* const* const directories = argv + 3;
  const int directoryCount = argc - 3;

  // SIGTERM from the script, or Ctrl-C, ends the loop between swaps, never inside one.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RequestStop;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGHUP, &action, NULL);

  srand((unsigned)getpid() ^ (unsigned)time(NULL));
  const double end = Now() + seconds;
  unsigned long swaps = 0;
  unsigned long failures = 0;
  while (!stopRequested && Now() < end) {
    const char* const directory = directories[rand() % directoryCount];
    const char* const link = links[rand() % 3];
    if (renameat2(AT_FDCWD, directory, AT_FDCWD, link, RENAME_EXCHANGE) != 0) {
      ++failures;
      PauseAtRandom();
      continue;
    }
    ++swaps;
    PauseAtRandom();
    // Undone even if a signal came meanwhile: the tree is left as it was found.
    while (renameat2(AT_FDCWD, directory, AT_FDCWD, link, RENAME_EXCHANGE) != 0) {
      perror("swap back");
      sleep(1);
    }
    PauseAtRandom();
  }
  printf("%lu swaps, %lu failed, in %.1f s\n", swaps, failures, seconds - (end - Now()));
  return 0;
}
