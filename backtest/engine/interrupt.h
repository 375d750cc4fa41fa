#pragma once
// Ctrl-C, and every signal that asks the process to stop (SIGTERM from scancel or a Slurm time limit,
// SIGHUP from a closed terminal). In a run or a sweep the first asks the run to stop at the next block
// of sessions, so that what was played is still reported (marked partial); the next one ends the
// process at once. Elsewhere the first ends it at once. Ending so, by these or by any other signal that
// ends a process (SIGQUIT, SIGPIPE, SIGXCPU, ...), it first removes the temporary output files it was
// writing.

#include <string>

namespace zarn::backtest {

// Installs the handler: `soft` for commands that check interrupted() while they work.
void catch_interrupt(bool soft);
// Whether a soft stop was asked for since catch_interrupt(true).
bool interrupted();
// The exit status of a run so stopped: 128 + the signal, as a shell reports a process it ended
// (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP); 0 when none came.
int interrupted_status();
// A file to remove should Ctrl-C end the process; one that is gone by then (renamed) is no matter.
void remove_on_kill(const std::string& path);

}  // namespace zarn::backtest
