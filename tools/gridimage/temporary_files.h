// Temporary files and folders that a signal must not leave behind. While a
// path is held, SIGINT, SIGTERM and SIGHUP (unless ignored when the first
// path is held) remove it, then end the program as the signal would have.
#ifndef GRIDIMAGE_TOOL_TEMPORARY_FILES_H
#define GRIDIMAGE_TOOL_TEMPORARY_FILES_H

#include <signal.h>

namespace gridimage_tool {

// Blocks those signals while alive: a temporary is made and held under it,
// so that no signal falls between making the file and holding its name.
class Signals_blocked {
 public:
  Signals_blocked();
  Signals_blocked(const Signals_blocked &) = delete;
  Signals_blocked &operator=(const Signals_blocked &) = delete;
  ~Signals_blocked();

 private:
  sigset_t saved_;
};

// Makes hold_temporary hold paths from now on: a program asks for it (the
// tool does, in main) before it writes; a library that links the formats
// leaves its host's signal handlers alone, and its temporaries are then
// only removed on the paths out that the code sees.
void remove_temporaries_on_signals();

// Holds path (a file, or an empty folder when folder is true, removed after
// the files): a slot to release, or -1 when every slot is taken or the path
// is too long, when a signal would leave it.
int hold_temporary(const char *path, bool folder);

// Forgets the path of slot (-1: none) once it is gone or is no longer
// temporary (renamed into place).
void release_temporary(int slot);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_TEMPORARY_FILES_H
