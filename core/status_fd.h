// --status-fd N: one line per run event on descriptor N, for front ends:
//
//   start BYTES PATH     an entry's file is about to be written (BYTES: the
//                        entry's size in the archive)
//   done BYTES PATH      it was written (or found unchanged) and closed
//   percent N            N% of the archive read (each time the whole number changes)
//   question NAME        a question asks for the variable NAME
//   error CODE PATH      the run ends with the error CODE about PATH (PATH
//                        empty when the error concerns no file)
//   end STATUS           the run ended with exit status STATUS (always last)
//
// PATHs are host paths as the install log writes them ("\\" for a
// backslash, "\xNN" for a control byte), last on their line.
#pragma once

#include "core/events.h"

// StatusFd: the descriptor (-1: none) and the last percent written.
struct StatusFd {
    int fd;
    int percent;
};

// The tap that writes the run's events to fd, or none when fd < 0.  A write
// that fails (the reader went away) stops the lines, never the install.
EventTap status_fd_tap(StatusFd &status, int fd);
