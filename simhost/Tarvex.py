"""Stand-in for the host's `Tarvex`: the table operations and the session services, on the simulated
table that `simhost` has open. The arguments are the host's, in the host's order."""

from . import host as _host
from .records import format_time as _format_time


def _table(casino, table, op):
    t = _host.active().table
    if casino != t.casino or table != t.name:
        raise LookupError(f"{op}: no table {table!r} at {casino!r} is open (the open one is {t.name!r} at "
                          f"{t.casino!r})")
    t.note(op)
    return t


def _same(t, op, currency=None, version=None):
    if currency is not None and currency != t.currency:
        t.find("wrong-currency", f"{op} with currency {currency!r}, the table plays {t.currency!r}")
    if version is not None and version != t.version:
        t.find("wrong-version", f"{op} with version {version!r}, the host gave {t.version!r}")


def find_best_combination(casino, table, currency, amount, version):
    t = _table(casino, table, "find_best_combination")
    _same(t, "find_best_combination", currency, version)
    return t.find_best_combination(amount)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    t = _table(casino, table, "click_at_base_unit")
    _same(t, "click_at_base_unit", currency, version)
    t.select_chip(chip)


def click_on_number(casino, table, number):
    _table(casino, table, "click_on_number").click_number(number)


def click_on_the_wheel(casino, table, center):
    _table(casino, table, "click_on_the_wheel").click_wheel(center)


def click_on_six(casino, table, index):
    _table(casino, table, "click_on_six").click_six(index)


def click_on_black(casino, table):
    _table(casino, table, "click_on_black").click_black()


def click_at_undo(casino, table, balance=0, initial_balance=0):
    _table(casino, table, "click_at_undo").undo()


def adjust_length_section(casino, table, length):
    _table(casino, table, "adjust_length_section").adjust_length_section(length)


def max_bets(casino, table):
    return _table(casino, table, "max_bets").max_bets()


def get_base_units(casino, table, currency):
    t = _table(casino, table, "get_base_units")
    _same(t, "get_base_units", currency)
    return t.get_base_units()


def is_light(casino, table):
    return _table(casino, table, "is_light").is_light()


def bet_time_closed(casino, table):
    return _table(casino, table, "bet_time_closed").bet_time_closed()


def can_I_bet(casino, table):
    return _table(casino, table, "can_I_bet").can_I_bet()


def result_check(casino, table, k):
    return _table(casino, table, "result_check").result_check(k)


def mute(casino, table):
    t = _table(casino, table, "mute")
    _host.active().say(f"[table] {t.name} muted")


def speak_message():
    _host.active().speak()


def format_time(seconds):
    return _format_time(seconds)


def save_balance(values):
    _host.active().records.save_balance(values)


def save_data(record):
    _host.active().records.save_data(record)


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, final_balance, goal,
               duration, strategy, *, from_addr):
    _table(casino, table, "send_email")
    _host.active().records.send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                                      final_balance, goal, duration, strategy, from_addr=from_addr)
