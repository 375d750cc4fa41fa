"""Recording stand-in for the host's main module."""
from host_recorder import operation

_OPERATIONS = (
    "find_best_combination", "click_at_base_unit", "click_on_number", "click_on_the_wheel", "click_on_six",
    "click_on_black", "click_at_undo", "adjust_length_section", "max_bets", "get_base_units", "is_light",
    "bet_time_closed", "can_I_bet", "result_check", "mute", "speak_message", "format_time", "save_balance",
    "save_data", "send_email",
)
for _name in _OPERATIONS:
    globals()[_name] = operation("Tarvex." + _name)
