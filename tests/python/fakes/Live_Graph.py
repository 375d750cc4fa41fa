"""Recording stand-in for the host's live graph."""
from host_recorder import RECORDER


class LiveGraph:
    def __init__(self, *args, **kwargs):
        RECORDER("Live_Graph.LiveGraph", args, kwargs)

    def update_graph(self, label, spins, balances, amount):
        # Copies, so a test sees the lists as they were at this call.
        RECORDER("live_graph.update_graph", (label, list(spins), list(balances), amount), {})
        self.last_lists = (spins, balances)

    def keep_alive(self):
        RECORDER("live_graph.keep_alive", (), {})

    def run(self):
        RECORDER("live_graph.run", (), {})
