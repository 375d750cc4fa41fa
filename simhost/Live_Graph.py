"""Stand-in for the host's `Live_Graph`: the live graph, drawn as an HTML page with inline SVG in the
session's output folder. There is no window; `run()` draws the last picture and returns."""

from . import host as _host


def LiveGraph(title, label, icon, initial_balance):
    return _host.active().open_graph(title, label, icon, initial_balance)
