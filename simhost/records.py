"""The host's records and report, written as files into the session's output folder."""

import csv
import email.utils
import os
from email.message import EmailMessage

from .layout import is_whole

SESSION_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance", "outcome",
                  "duration")
REPORT_FIELDS = ("casino", "table", "to_addr", "outcome", "currency", "base_unit", "initial_balance",
                 "final_balance", "goal", "duration", "strategy")


def format_time(seconds):
    """Whole seconds as h:mm:ss."""
    if not is_whole(seconds):
        raise TypeError(f"format_time takes whole seconds, not {type(seconds).__name__}")
    sign = "-" if seconds < 0 else ""
    minutes, secs = divmod(abs(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{sign}{hours}:{minutes:02d}:{secs:02d}"


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


class Records:
    def __init__(self, folder, say=print):
        self.folder = folder
        self.say = say
        self.balance_lists = []
        self.session_record = None
        self.report = None
        self.report_notes = None    # called for the table's own lines at the foot of the report
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def save_balance(self, values):
        # The host is handed the spin numbers, then the balances: one column each, side by side.
        self.balance_lists.append(list(values))
        names = ["spin", "balance"][:len(self.balance_lists)]
        names += [f"list{i}" for i in range(len(names) + 1, len(self.balance_lists) + 1)]
        rows = max(len(v) for v in self.balance_lists)
        with open(self.path("balance.csv"), "w", encoding="utf-8", newline="") as f:
            out = csv.writer(f)
            out.writerow(names)
            for i in range(rows):
                out.writerow([v[i] if i < len(v) else "" for v in self.balance_lists])

    def save_data(self, record):
        record = list(record)
        if len(record) != len(SESSION_FIELDS):
            raise ValueError(f"a session record has {len(SESSION_FIELDS)} items, not {len(record)}")
        self.session_record = dict(zip(SESSION_FIELDS, record))
        path = self.path("sessions.csv")
        new = not os.path.exists(path) or os.path.getsize(path) == 0
        with open(path, "a", encoding="utf-8", newline="") as f:
            out = csv.writer(f)
            if new:
                out.writerow(SESSION_FIELDS)
            out.writerow(record)

    def send_email(self, *values, from_addr):
        if len(values) != len(REPORT_FIELDS):
            raise TypeError(f"send_email takes {len(REPORT_FIELDS)} values and from_addr, not {len(values)}")
        self.report = dict(zip(REPORT_FIELDS, values), from_addr=from_addr)
        r = self.report
        msg = EmailMessage()
        msg["From"] = str(from_addr)
        msg["To"] = str(r["to_addr"])
        msg["Subject"] = f"{r['strategy']} session at {r['table']}: {r['outcome']}"
        msg["Date"] = email.utils.formatdate(localtime=True)
        lines = [
            f"Strategy:        {r['strategy']}",
            f"Casino:          {r['casino']}",
            f"Table:           {r['table']}",
            f"Outcome:         {r['outcome']}",
            f"Currency:        {r['currency']}",
            f"Base unit:       {r['base_unit']}",
            f"Initial balance: {r['initial_balance']}",
            f"Final balance:   {r['final_balance']}",
            f"Goal:            {r['goal']}",
            f"Duration:        {r['duration']}",
        ]
        if self.report_notes is not None:
            lines += ["", *self.report_notes()]
        msg.set_content("\n".join(lines) + "\n", cte="8bit")
        with open(self.path("report.eml"), "w", encoding="utf-8", newline="") as f:
            f.write(msg.as_string())
        self.say(f"[table] report for {r['to_addr']} written to {self.path('report.eml')}")
