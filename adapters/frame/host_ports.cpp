/*
 * Implements the table, services, clock and log ports as calls into the host's Python modules,
 * each wrapped in host_call and resolved through op or invoke at the moment of the call. HostTable
 * keeps state between calls: find_best_combination stores an answer that next_chip drains pair by
 * pair, and max_bets stores maxima that within_max_bet indexes, so each reader must follow its
 * producer. HostServices grows the spins_ and balances_ lists in record_point and hands those same
 * lists to graph_update and save_balances. A chip carries the host's object, plus a core number
 * only for ints and floats, and add_stake lets the interpreter do the arithmetic.
 */
#include "adapters/frame/host_ports.h"

#include "adapters/frame/convert.h"
#include "adapters/frame/entry.h"
#include "strategy/core/label.h"

namespace zarn::adapters {

using pyapi::call;
using pyapi::from;
using pyapi::global;
using pyapi::handle;
using pyapi::Name;
using pyapi::object;

namespace names {
// Only names are kept here; the objects they name are fetched again at every call, so a module the
// host swaps in is used from the next call on.
const Name Tarvex("Tarvex"), time("time"), Live_Graph("Live_Graph"), tk("tk"), simpledialog("simpledialog"), datetime("datetime"),
    os("os"), test("test");
const Name find_best_combination("find_best_combination"), click_at_base_unit("click_at_base_unit"),
    click_on_number("click_on_number"), click_on_the_wheel("click_on_the_wheel"), click_on_six("click_on_six"),
    click_on_black("click_on_black"), click_at_undo("click_at_undo"), adjust_length_section("adjust_length_section"),
    max_bets("max_bets"), get_base_units("get_base_units"), is_light("is_light"), bet_time_closed("bet_time_closed"),
    can_I_bet("can_I_bet"), result_check("result_check");
const Name mute("mute"), speak_message("speak_message"), format_time("format_time"), save_balance("save_balance"),
    save_data("save_data"), send_email("send_email"), LiveGraph("LiveGraph"), update_graph("update_graph"),
    keep_alive("keep_alive"), run("run"), now("now"), strftime("strftime"), sleep("sleep"), Tk("Tk"), withdraw("withdraw"),
    destroy("destroy"), askstring("askstring"), environ("environ"), get("get"), items("items");
const Name balance("balance"), initial_balance("initial_balance"), from_addr("from_addr");
}  // namespace names

namespace {

constexpr const char* kLabel = kStrategyLabel;

// module.<host>.<operation>, looked up at this call.
object op(handle module, const Name& host, const Name& operation) { return pyapi::getattr(global(module, host), operation); }

// module.<host>.<operation>(*args), looked up at this call.
object invoke(handle module, const Name& host, const Name& operation, std::initializer_list<handle> args = {}) {
    return pyapi::call_method(global(module, host), operation, args);
}

// The host's own chip object is preferred, so a chip the core could not count reaches the host as
// the host gave it; a bare core value is converted back to a number.
object chip_object(const Chip& chip) {
    if (chip.host) return object::borrow(static_cast<PyObject*>(chip.host.get()));
    return from_money(*chip.value);
}

// The core counts with ints and floats as the interpreter would; any other chip (a Fraction, a
// Decimal, a text) and the stakes of a subclass of either are added up by the interpreter, through
// add_stake.
Chip host_chip(object bu) {
    // The core value exists for int and float and their subclasses only; for a Fraction or a
    // Decimal it stays empty.
    std::optional<Money> value;
    if (PyLong_Check(bu.ptr()) || PyFloat_Check(bu.ptr())) value = to_money(bu, "chip value");
    // A subclass keeps a core value but is flagged to use its own arithmetic: True, a bool, has
    // value 1 and own_arithmetic true, while a plain 2 has value 2 and false.
    const bool own_arithmetic = value && !PyLong_CheckExact(bu.ptr()) && !PyFloat_CheckExact(bu.ptr());
    return Chip{value, hold(std::move(bu)), own_arithmetic};
}

}  // namespace

void HostTable::find_best_combination(Money amount) {
    host_call([&] {
        // Dropping the previous iterator makes the next next_chip start on this new answer instead
        // of finishing the old one.
        items_ = object();
        answer_ = call(op(s_.module, names::Tarvex, names::find_best_combination),
                       {s_.casino, s_.table, s_.currency, from_money(amount), s_.version});
    });
}

namespace {
// `bu, cnt = item`, as the interpreter unpacks a pair: exactly two items of any iterable.
std::pair<object, object> unpack_pair(handle item) {
    // A non-iterable raises TypeError here, which is replaced with the interpreter's own unpacking
    // message; any other error from iter() propagates unchanged.
    PyObject* raw_it = PyObject_GetIter(item.ptr());
    if (!raw_it) {
        pyapi::error e;
        if (!e.matches(PyExc_TypeError)) throw std::move(e);
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item.ptr())->tp_name);
        pyapi::throw_error();
    }
    object it = object::steal(raw_it);
    // At most three items are pulled: the third only proves there are too many, so even an endless
    // iterator ends the loop.
    object parts[3];
    int got = 0;
    for (; got < 3; ++got) {
        PyObject* next = PyIter_Next(it.ptr());
        if (!next) break;
        parts[got] = object::steal(next);
    }
    // PyIter_Next returns null both at the end and on an error, so a failing iterator is reported
    // before any count mismatch.
    if (PyErr_Occurred()) pyapi::throw_error();
    if (got < 2) pyapi::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(got) + ")");
    // A three-item tuple stops the loop with got equal to 3 and fails here, as the interpreter's
    // own unpacking would.
    if (got > 2) pyapi::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {std::move(parts[0]), std::move(parts[1])};
}
}  // namespace

bool HostTable::next_chip(ChipCount& out) {
    return host_call([&] {
        if (answer_) {
            // The answer is read as a mapping: its items(), iterated once.
            object items = call(pyapi::getattr(answer_, names::items));
            answer_ = object();
            // answer_ is cleared once it is turned into an iterator, so every later call continues
            // that same iterator.
            items_ = pyapi::check(PyObject_GetIter(items.ptr()));
        }
        if (!items_) return false;
        PyObject* raw = PyIter_Next(items_.ptr());
        // At the end, or on an error, the iterator is dropped, so further calls return false until
        // find_best_combination runs again.
        if (!raw) {
            items_ = object();
            if (PyErr_Occurred()) pyapi::throw_error();
            return false;
        }
        object pair = object::steal(raw);
        auto [bu, cnt] = unpack_pair(pair);
        // A repeat count, as range() takes it: a whole number, not a float.
        object index = pyapi::check(PyNumber_Index(cnt.ptr()));
        const std::int64_t count = to_int64(index, "chip count");
        out = ChipCount{host_chip(std::move(bu)), count};
        return true;
    });
}

void HostTable::click_at_base_unit(const Chip& chip, Money balance, Money initial_balance) {
    host_call([&] {
        invoke(s_.module, names::Tarvex, names::click_at_base_unit,
               {s_.casino, s_.table, s_.currency, chip_object(chip), from_money(balance), from_money(initial_balance),
                s_.version});
    });
}

Money HostTable::add_stake(Money total, const Chip& chip, std::int64_t cnt, std::int64_t positions) {
    return host_call([&] {
        // The stake is computed by the interpreter as chip * cnt * positions: a chip of True with
        // cnt 3 and positions 2 gives 3, then 6.
        object stake = pyapi::check(PyNumber_Multiply(chip_object(chip).ptr(), from(cnt).ptr()));
        if (positions != 1) stake = pyapi::check(PyNumber_Multiply(stake.ptr(), from(positions).ptr()));
        // In-place addition on a fresh total object behaves like `total += stake` in the host's
        // code.
        const object sum = pyapi::check(PyNumber_InPlaceAdd(from_money(total).ptr(), stake.ptr()));
        // Only an int or a float result, subclasses included, can be turned back into Money; any
        // other result type is reported as a TypeError.
        if (!PyLong_Check(sum.ptr()) && !PyFloat_Check(sum.ptr())) {
            PyErr_Format(PyExc_TypeError, "the chips staked must add up to an int or a float, not %.200s",
                         Py_TYPE(sum.ptr())->tp_name);
            pyapi::throw_error();
        }
        return to_money(sum, "the chips staked");
    });
}

void HostTable::click_on_number(std::int64_t number) {
    host_call([&] { invoke(s_.module, names::Tarvex, names::click_on_number, {s_.casino, s_.table, from(number)}); });
}

void HostTable::click_on_the_wheel(std::int64_t center) {
    host_call([&] { invoke(s_.module, names::Tarvex, names::click_on_the_wheel, {s_.casino, s_.table, from(center)}); });
}

void HostTable::click_on_six(std::int64_t ds_index) {
    host_call([&] { invoke(s_.module, names::Tarvex, names::click_on_six, {s_.casino, s_.table, from(ds_index)}); });
}

void HostTable::click_on_black() {
    host_call([&] { invoke(s_.module, names::Tarvex, names::click_on_black, {s_.casino, s_.table}); });
}

void HostTable::click_at_undo() {
    host_call([&] {
        // One zero object serves both keyword arguments, balance and initial_balance.
        object zero = from(std::int64_t{0});
        pyapi::call_kw(op(s_.module, names::Tarvex, names::click_at_undo), {s_.casino, s_.table},
                       {&names::balance, &names::initial_balance}, {zero, zero});
    });
}

void HostTable::adjust_length_section(std::int64_t length) {
    host_call([&] { invoke(s_.module, names::Tarvex, names::adjust_length_section, {s_.casino, s_.table, from(length)}); });
}

void HostTable::max_bets() {
    // The answer is kept unchanged for within_max_bet, which indexes it on each later check.
    host_call([&] { maxima_ = call(op(s_.module, names::Tarvex, names::max_bets), {s_.casino, s_.table}); });
}

bool HostTable::within_max_bet(std::int64_t index, double stake) {
    return host_call([&] {
        // maxima_[index] is read as the interpreter would read it, so a list, a tuple or an
        // int-keyed dict all work, and a negative list index counts from the end.
        object item = pyapi::check(PyObject_GetItem(maxima_.ptr(), from(index).ptr()));
        object rounded = from(stake);
        // `stake <= maximum` exactly as the interpreter compares a float with an int of any size, a
        // Decimal, a Fraction or whatever number the host gave.
        return pyapi::check(PyObject_RichCompareBool(rounded.ptr(), item.ptr(), Py_LE)) == 1;
    });
}

std::vector<double> HostTable::base_unit_values() {
    return host_call([&] {
        object chips = invoke(s_.module, names::Tarvex, names::get_base_units, {s_.casino, s_.table, s_.currency});
        std::vector<double> out;
        pyapi::for_each(chips, [&](handle item) {
            // float() of each item, so an int, a Decimal, a Fraction or a numeric string all
            // become doubles.
            object f = pyapi::check(PyNumber_Float(item.ptr()));
            out.push_back(PyFloat_AS_DOUBLE(f.ptr()));
        });
        return out;
    });
}

bool HostTable::poll(const pyapi::Name& operation) {
    return host_call([&] {
        // Each poll counts one step toward the pacer's stride, so a tight loop of polls still
        // releases the interpreter about once per switch interval.
        polls_.tick();
        return pyapi::truthy(invoke(s_.module, names::Tarvex, operation, {s_.casino, s_.table}));
    });
}

bool HostTable::is_light() { return poll(names::is_light); }

bool HostTable::bet_time_closed() { return poll(names::bet_time_closed); }

bool HostTable::can_I_bet() { return poll(names::can_I_bet); }

std::int64_t HostTable::result_check(std::int64_t k) {
    return host_call([&] {
        object raw = invoke(s_.module, names::Tarvex, names::result_check, {s_.casino, s_.table, from(k)});
        return normalize_result(raw);
    });
}

HostServices::HostServices(const HostSession& s) : s_(s) {
    // Both lists are made empty once; the host receives references to them, so it sees every later
    // append by record_point.
    spins_ = pyapi::check(PyList_New(0));
    balances_ = pyapi::check(PyList_New(0));
}

void HostServices::mute() {
    host_call([&] { invoke(s_.module, names::Tarvex, names::mute, {s_.casino, s_.table}); });
}

void HostServices::speak_message() {
    host_call([&] { invoke(s_.module, names::Tarvex, names::speak_message); });
}

HostValue HostServices::format_time(std::int64_t seconds) {
    // The host's returned value is kept as it is, so save_data and send_email can hand it back
    // unchanged.
    return host_call([&] { return hold(invoke(s_.module, names::Tarvex, names::format_time, {from(seconds)})); });
}

std::string HostServices::formatted_date() {
    return host_call([&] {
        object now = pyapi::call_method(global(s_.module, names::datetime), names::now);
        // Day, month and four-digit year, separated by slashes.
        object text = pyapi::call_method(now, names::strftime, {from("%d/%m/%Y")});
        return pyapi::str_text(text);
    });
}

void HostServices::record_point(std::int64_t spin, Money balance) {
    host_call([&] {
        pyapi::check(PyList_Append(spins_.ptr(), from(spin).ptr()));
        pyapi::check(PyList_Append(balances_.ptr(), from_money(balance).ptr()));
    });
}

void HostServices::graph_open(Money initial_balance) {
    host_call([&] {
        object label = from(std::string_view(kLabel));
        object ib = from_money(initial_balance);
        graph_ = invoke(s_.module, names::Live_Graph, names::LiveGraph,
                        {from("Live Stats"), label, from("assets/Tarvex_logo.ico"), ib});
        // The graph opens with a single point, spin 0 at the initial balance, built apart from
        // spins_ and balances_, which are still empty.
        object first_spins = pyapi::check(Py_BuildValue("[i]", 0));
        object first_balances = pyapi::check(PyList_New(0));
        pyapi::check(PyList_Append(first_balances.ptr(), ib.ptr()));
        pyapi::call_method(graph_, names::update_graph, {label, first_spins, first_balances, from(std::int64_t{0})});
        pyapi::call_method(graph_, names::keep_alive);
    });
}

void HostServices::graph_update(Money amount) {
    host_call([&] {
        // Every update sends the whole accumulated lists together with the latest amount.
        pyapi::call_method(graph_, names::update_graph, {from(std::string_view(kLabel)), spins_, balances_, from_money(amount)});
        pyapi::call_method(graph_, names::keep_alive);
    });
}

void HostServices::graph_run() {
    host_call([&] { pyapi::call_method(graph_, names::run); });
}

void HostServices::save_balances() {
    host_call([&] {
        // save_balance is called twice, first with the spins list and then with the balances list.
        invoke(s_.module, names::Tarvex, names::save_balance, {spins_});
        invoke(s_.module, names::Tarvex, names::save_balance, {balances_});
    });
}

void HostServices::save_data(const std::string& formatted_date, Money initial_balance, Money goal, Money balance,
                             const std::string& outcome, const HostValue& total_time) {
    host_call([&] {
        object record = pyapi::check(PyList_New(0));
        // Nine fields in a fixed order; total_time is the host's object returned earlier by
        // format_time.
        const object items[] = {from(std::string_view(formatted_date)),
                                s_.casino,
                                from(std::string_view(kLabel)),
                                s_.base_unit,
                                from_money(initial_balance),
                                from_money(goal),
                                from_money(balance),
                                from(std::string_view(outcome)),
                                object::borrow(held(total_time).ptr())};
        for (const auto& item : items) pyapi::check(PyList_Append(record.ptr(), item.ptr()));
        invoke(s_.module, names::Tarvex, names::save_data, {record});
    });
}

void HostServices::send_email(const std::string& outcome, Money initial_balance, Money balance, Money goal,
                              const HostValue& total_time) {
    host_call([&] {
        // The sender is read from the environment at every send, through the module's own os
        // global.
        object sender = from(std::string_view(support_sender(s_.module)));
        pyapi::call_kw(op(s_.module, names::Tarvex, names::send_email),
                       {s_.casino, s_.table, s_.to_addr, from(std::string_view(outcome)), s_.currency, s_.base_unit,
                        from_money(initial_balance), from_money(balance), from_money(goal), held(total_time),
                        from(std::string_view(kLabel))},
                       {&names::from_addr}, {sender});
    });
}

bool HostServices::manual_results() {
    // The module sets `test` to 0 at import, so manual entry is used only after the host or a test
    // rebinds it to a true value.
    return host_call([&] { return pyapi::truthy(global(s_.module, names::test)); });
}

std::int64_t HostServices::ask_result() {
    return host_call([&] {
        object root = pyapi::call_method(global(s_.module, names::tk), names::Tk);
        // The root window is hidden so that only the dialog shows.
        pyapi::call_method(root, names::withdraw);
        // Each dialog gets a fresh hidden root; destroying it afterwards keeps a long manual session
        // from piling up Tk interpreters.
        object answer;
        try {
            answer = pyapi::call_method(global(s_.module, names::simpledialog), names::askstring,
                                        {from("Input"), from("Enter the result:")});
        } catch (pyapi::error& failure) {
            // On a failed dialog, the root is destroyed through pyapi::cleanup, which is handed
            // the dialog's error.
            pyapi::cleanup(failure, [&] { pyapi::call_method(root, names::destroy); });
        }
        pyapi::call_method(root, names::destroy);
        // The typed text is converted by to_int64.
        return to_int64(answer, "result");
    });
}

void HostClock::sleep(double seconds) {
    host_call([&] { pyapi::call_method(global(module_, names::time), names::sleep, {from(seconds)}); });
}

double HostClock::now() {
    return host_call([&] {
        object t = pyapi::call_method(global(module_, names::time), names::time);
        const double v = PyFloat_AsDouble(t.ptr());
        // -1.0 is also a valid float, so only that value triggers the check for a pending error.
        if (v == -1.0 && PyErr_Occurred()) pyapi::throw_error();
        return v;
    });
}

void HostLog::line(std::string_view text) {
    host_call([&] { pyapi::print(module_, text); });
}

std::string support_sender(pyapi::handle module) {
    object environ = pyapi::getattr(global(module, names::os), names::environ);
    // environ.get(variable, default): the placeholder applies when the variable is unset.
    object value = pyapi::call_method(environ, names::get, {from(kSupportSenderVariable), from(kSupportSenderDefault)});
    return pyapi::str_text(value);
}

}  // namespace zarn::adapters
