"""The live graph: balance against spin, with the stake as a second series, as an HTML page with
inline SVG that any browser opens. It is rewritten as the session goes (at most about once a second
of real time) and a last time when the session ends.
"""

import math
import time as _real_time
from html import escape

from .records import write_atomically

WIDTH, HEIGHT = 960, 540
LEFT, RIGHT, TOP, BOTTOM = 80, 80, 60, 60
BALANCE_COLOUR, STAKE_COLOUR = "#1f6fb2", "#e08a1e"
LINE_STYLES = {"initial balance": "#777777", "goal": "#2e9d4a", "stop-loss": "#c0392b"}
MAX_POINTS = 2 * (WIDTH - LEFT - RIGHT)


def nice_ticks(lo, hi, count=6):
    """Round tick values covering lo..hi."""
    if not (math.isfinite(lo) and math.isfinite(hi)):
        return [0.0]
    if hi <= lo:
        hi = lo + 1.0
    raw = (hi - lo) / max(1, count - 1)
    mag = 10 ** math.floor(math.log10(raw))
    step = next(m * mag for m in (1, 2, 2.5, 5, 10) if m * mag >= raw)
    first = math.floor(lo / step) * step
    ticks = [round(first, 10)]
    while ticks[-1] < hi:
        ticks.append(round(first + len(ticks) * step, 10))
    return ticks


def _label(v):
    return f"{v:,.0f}" if abs(v) >= 100 or float(v).is_integer() else f"{v:,.2f}"


def _thin(points):
    """Keeps the shape of a long series: the lowest and highest point of every pixel column."""
    if len(points) <= MAX_POINTS:
        return points
    buckets = MAX_POINTS // 2
    x0, x1 = points[0][0], points[-1][0]
    span = (x1 - x0) or 1
    out, column = [], []
    current = 0
    for p in points:
        b = min(buckets - 1, int((p[0] - x0) / span * buckets))
        if b != current and column:
            lo, hi = min(column, key=lambda q: q[1]), max(column, key=lambda q: q[1])
            out += sorted({lo, hi}, key=column.index)
            column = []
        current = b
        column.append(p)
    if column:
        lo, hi = min(column, key=lambda q: q[1]), max(column, key=lambda q: q[1])
        out += sorted({lo, hi}, key=column.index)
    return out


def _spread(wanted, lo, hi, gap=14):
    """Label heights as near as may be to those wanted, at least `gap` apart, within lo..hi."""
    order = sorted(range(len(wanted)), key=lambda i: wanted[i])
    ys = [max(lo, min(hi, wanted[i])) for i in order]
    for k in range(1, len(ys)):
        ys[k] = max(ys[k], ys[k - 1] + gap)
    over = ys[-1] - hi if ys else 0
    if over > 0:        # pushed past the bottom: move the stack up, keeping the gaps
        ys[-1] -= over
        for k in range(len(ys) - 2, -1, -1):
            ys[k] = min(ys[k], ys[k + 1] - gap)
    out = [0.0] * len(wanted)
    for k, i in enumerate(order):
        out[i] = ys[k]
    return out


def render_svg(spins, balances, stakes, *, title, lines=None, last_spin=None, currency=None):
    """The chart as one SVG element. stakes: (spin, amount) pairs; lines: {name: balance level};
    last_spin: the spins the table dealt, which the axis covers even when the graph stopped before."""
    n = min(len(spins), len(balances))
    points = [(float(spins[i]), float(balances[i])) for i in range(n)]
    stakes = [(float(s), float(a)) for s, a in stakes]
    lines = {k: float(v) for k, v in (lines or {}).items() if v is not None}
    xs = [p[0] for p in points] + [s for s, _ in stakes] or [0.0]
    ys = [p[1] for p in points] or [0.0]
    # A goal or a stop-loss far from where the balance went would flatten the line: those are named
    # at the edge instead of drawn to scale.
    reach = max(max(ys) - min(ys), abs(max(ys)) * 0.05, 1.0)
    near = {k: v for k, v in lines.items() if min(ys) - reach <= v <= max(ys) + reach}
    far = {k: v for k, v in lines.items() if k not in near}
    ys += list(near.values())
    x_lo, x_hi = min(xs), max(max(xs), min(xs) + 1, float(last_spin or 0))
    first_spin, last_tick = x_lo, x_hi
    if stakes:
        # Half a spin either side, so the bars of the first and last spin stay inside the plot.
        x_lo, x_hi = x_lo - 0.5, x_hi + 0.5
    y_ticks = nice_ticks(min(ys), max(ys))
    y_lo, y_hi = y_ticks[0], y_ticks[-1] if y_ticks[-1] > y_ticks[0] else y_ticks[0] + 1
    s_ticks = nice_ticks(0.0, max([a for _, a in stakes] + [1.0]), 5)
    s_hi = s_ticks[-1] or 1.0
    pw, ph = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(x):
        return LEFT + (x - x_lo) / (x_hi - x_lo) * pw

    def py(y):
        return TOP + ph - (y - y_lo) / (y_hi - y_lo) * ph

    def ps(a):
        return TOP + ph - a / s_hi * ph

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="#ffffff"/>',
           f'<text x="{WIDTH / 2}" y="28" text-anchor="middle" font-size="18">{escape(title)}</text>',
           f'<rect x="{LEFT}" y="{TOP}" width="{pw}" height="{ph}" fill="#fbfbfb" stroke="#cccccc"/>']
    for t in y_ticks:
        y = py(t)
        out.append(f'<line x1="{LEFT}" x2="{LEFT + pw}" y1="{y:.1f}" y2="{y:.1f}" stroke="#e6e6e6"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">{_label(t)}</text>')
    for t in s_ticks:
        out.append(f'<text x="{LEFT + pw + 8}" y="{ps(t) + 4:.1f}" fill="{STAKE_COLOUR}">{_label(t)}</text>')
    for t in nice_ticks(first_spin, last_tick, 8):
        if first_spin <= t <= last_tick and float(t).is_integer():
            x = px(t)
            out.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{TOP + ph}" y2="{TOP + ph + 5}" stroke="#333333"/>')
            out.append(f'<text x="{x:.1f}" y="{TOP + ph + 20}" text-anchor="middle">{_label(t)}</text>')
    out.append(f'<text x="{LEFT + pw / 2}" y="{HEIGHT - 14}" text-anchor="middle">spin</text>')
    unit = f" ({escape(currency)})" if currency else ""
    out.append(f'<text x="18" y="{TOP + ph / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {TOP + ph / 2})">balance{unit}</text>')
    out.append(f'<text x="{WIDTH - 14}" y="{TOP + ph / 2}" text-anchor="middle" fill="{STAKE_COLOUR}" '
               f'transform="rotate(90 {WIDTH - 14} {TOP + ph / 2})">stake{unit}</text>')
    # Every level's note, near or far, in one column that keeps them apart.
    notes = []
    for name, level in sorted(near.items(), key=lambda kv: -kv[1]):
        y = py(level)
        colour = LINE_STYLES.get(name, "#999999")
        out.append(f'<line x1="{LEFT}" x2="{LEFT + pw}" y1="{y:.1f}" y2="{y:.1f}" stroke="{colour}" '
                   f'stroke-dasharray="6 4"/>')
        notes.append((y - 5, colour, f"{name} {_label(level)}"))
    for name, level in sorted(far.items(), key=lambda kv: -kv[1]):
        above = level > y_hi
        notes.append((TOP + 16 if above else TOP + ph - 8, LINE_STYLES.get(name, "#999999"),
                      f'{name} {_label(level)} {"above" if above else "below"} the chart'))
    for (_, colour, text), ty in zip(notes, _spread([n[0] for n in notes], TOP + 16, TOP + ph - 8)):
        out.append(f'<text x="{LEFT + pw - 6}" y="{ty:.1f}" text-anchor="end" fill="{colour}">{escape(text)}</text>')
    if stakes:
        bar = max(1.0, pw / max(1.0, x_hi - x_lo) * 0.8)
        bars = "".join(f'M{px(s) - bar / 2:.1f} {ps(a):.1f}h{bar:.1f}V{TOP + ph}h{-bar:.1f}Z'
                       for s, a in _thin(stakes) if a > 0)
        if bars:
            out.append(f'<clipPath id="plot"><rect x="{LEFT}" y="{TOP}" width="{pw}" height="{ph}"/></clipPath>')
            out.append(f'<path d="{bars}" fill="{STAKE_COLOUR}" fill-opacity="0.45" clip-path="url(#plot)"/>')
    if points:
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in _thin(points))
        out.append(f'<polyline points="{path}" fill="none" stroke="{BALANCE_COLOUR}" stroke-width="2"/>')
        x, y = points[-1]
        out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="4" fill="{BALANCE_COLOUR}"/>')
    legend_y = TOP - 12
    out.append(f'<line x1="{LEFT}" x2="{LEFT + 24}" y1="{legend_y}" y2="{legend_y}" stroke="{BALANCE_COLOUR}" '
               f'stroke-width="2"/><text x="{LEFT + 30}" y="{legend_y + 4}">balance</text>')
    out.append(f'<rect x="{LEFT + 100}" y="{legend_y - 6}" width="24" height="12" fill="{STAKE_COLOUR}" '
               f'fill-opacity="0.45"/><text x="{LEFT + 130}" y="{legend_y + 4}">stake (right axis)</text>')
    out.append("</svg>")
    return "\n".join(out)


def render_page(spins, balances, stakes, *, title, lines=None, notes=(), live=False, last_spin=None, currency=None):
    refresh = '<meta http-equiv="refresh" content="2">' if live else ""
    foot = "".join(f"<li>{escape(n)}</li>" for n in notes)
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">{refresh}'
            f"<title>{escape(title)}</title>"
            "<style>body{font-family:sans-serif;margin:16px;background:#f2f2f2}"
            "ul{font-size:14px}</style></head><body>\n"
            f"{render_svg(spins, balances, stakes, title=title, lines=lines, last_spin=last_spin, currency=currency)}\n"
            f"<ul>{foot}</ul></body></html>\n")


class LiveChart:
    """What `Live_Graph.LiveGraph(...)` gives the strategy."""

    def __init__(self, path, title, label, icon, initial_balance, *, heading=None, lines=None, on_update=None,
                 notes=None, last_spin=None, currency=None):
        self.path = path
        self.title, self.label, self.icon = title, label, icon
        self.initial_balance = initial_balance
        self.heading = heading or f"{title}: {label}"
        self.lines = dict(lines or {})
        self.on_update = on_update
        self.notes = notes              # called for the lines under the chart
        self.last_spin = last_spin      # called for the spins the table dealt
        self.currency = currency
        self.spins, self.balances, self.stakes = [0], [initial_balance], []
        self.updates = self.keep_alives = self.runs = 0
        self._written_at = None
        self.write(live=True)

    def update_graph(self, label, spins, balances, stake):
        if len(spins) != len(balances):
            raise ValueError(f"update_graph: {len(spins)} spins against {len(balances)} balances")
        self.updates += 1
        self.label = label
        # The strategy hands over the same growing lists every time: keep them, copy when drawing.
        self.spins, self.balances = spins, balances
        self.stakes.append((spins[-1] if len(spins) else 0, stake))
        if self.on_update is not None:
            self.on_update(spins, balances, stake)
        now = _real_time.monotonic()
        if self._written_at is None or now - self._written_at >= 1.0:
            self.write(live=True)

    def keep_alive(self):
        self.keep_alives += 1

    def run(self):
        # No window to wait on: draw the last picture and hand control back.
        self.runs += 1
        self.write(live=False)

    def write(self, live):
        notes = self.notes() if self.notes is not None else ()
        page = render_page(list(self.spins), list(self.balances), list(self.stakes), title=self.heading,
                           lines=self.lines, notes=notes, live=live,
                           last_spin=self.last_spin() if self.last_spin is not None else None,
                           currency=self.currency)
        write_atomically(self.path, page)
        self._written_at = _real_time.monotonic()
