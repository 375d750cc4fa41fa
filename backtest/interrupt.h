#pragma once
// Ctrl-C during a run: the first asks the run to stop at the next block of sessions, so that what
// was played is still reported (marked partial); the handler then steps aside, and a second one ends
// the process at once.

namespace zarn::backtest {

// Installs the handler; only for commands that check interrupted() while they work.
void catch_interrupt();
// Whether Ctrl-C was pressed since catch_interrupt().
bool interrupted();

}  // namespace zarn::backtest
