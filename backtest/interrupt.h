#pragma once
// Ctrl-C. In a run or a sweep the first asks the run to stop at the next block of sessions, so that
// what was played is still reported (marked partial); the next one ends the process at once. Elsewhere
// the first ends it at once. Ending so, it first removes the temporary output files it was writing.

#include <string>

namespace zarn::backtest {

// Installs the handler: `soft` for commands that check interrupted() while they work.
void catch_interrupt(bool soft);
// Whether a soft Ctrl-C was pressed since catch_interrupt(true).
bool interrupted();
// A file to remove should Ctrl-C end the process; one that is gone by then (renamed) is no matter.
void remove_on_kill(const std::string& path);

}  // namespace zarn::backtest
