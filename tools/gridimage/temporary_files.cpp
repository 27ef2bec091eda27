#include "temporary_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace gridimage_tool {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SLOTS = 4;

// The one piece of global state in the tool, and only in a program that
// asks for it: a signal handler can reach nothing else. Slots change only with
// the signals blocked, so the handler never sees one half written.
struct Slot {
  volatile sig_atomic_t used;
  volatile sig_atomic_t folder;
  char path[PATH_MAX];
};
Slot slots[SLOTS];
volatile sig_atomic_t installed = 0;
volatile sig_atomic_t wanted = 0;  // remove_temporaries_on_signals

// Only unlink(2), rmdir(2), sigaction(2) and raise(3): async-signal-safe.
void remove_and_reraise(int signal) {
  for (int pass = 0; pass < 2; ++pass) {
    for (Slot &slot : slots) {
      if (slot.used && (slot.folder != 0) == (pass == 1)) {
        if (pass == 0) {
          ::unlink(slot.path);
        } else {
          ::rmdir(slot.path);
        }
      }
    }
  }
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);  // delivered, by default, once the handler returns
}

void install() {
  if (installed) return;
  installed = 1;
  for (const int signal : SIGNALS) {
    struct sigaction old = {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;  // nohup's SIGHUP, a background job's SIGINT stay ignored
    struct sigaction handler = {};
    handler.sa_handler = remove_and_reraise;
    ::sigemptyset(&handler.sa_mask);
    for (const int other : SIGNALS) ::sigaddset(&handler.sa_mask, other);
    ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace

Signals_blocked::Signals_blocked() {
  sigset_t block;
  ::sigemptyset(&block);
  for (const int signal : SIGNALS) ::sigaddset(&block, signal);
  ::sigprocmask(SIG_BLOCK, &block, &saved_);
}

Signals_blocked::~Signals_blocked() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void remove_temporaries_on_signals() { wanted = 1; }

int hold_temporary(const char *path, bool folder) {
  const std::size_t length = std::strlen(path);
  if (!wanted || length >= PATH_MAX) return -1;
  Signals_blocked blocked;
  install();
  for (int k = 0; k < SLOTS; ++k) {
    if (!slots[k].used) {
      std::memcpy(slots[k].path, path, length + 1);
      slots[k].folder = folder;
      slots[k].used = 1;
      return k;
    }
  }
  return -1;
}

void release_temporary(int slot) {
  if (slot < 0 || slot >= SLOTS) return;
  Signals_blocked blocked;
  slots[slot].used = 0;
}

}  // namespace gridimage_tool
