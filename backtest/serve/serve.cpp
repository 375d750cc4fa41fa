/*
 * Turns the page's JSON requests into answers with an HTTP status, without any socket. Each
 * request passes asked_of (the frame: page id, seq, settings), then check (settings_of reads the
 * settings as command-line option texts, run_config and prepared build the run), then seated,
 * where the Desk admits one solve at a time and only each page's newest seq. A Seat releases the
 * desk on every return after that. The Desk keeps a mutex-guarded map of pages, each with its
 * newest seq and a cancel flag that a newer seq sets and the running solve, run or advice polls.
 * command_line and advice_command_line render the same settings as the shell command shown with
 * each answer.
 */
#include "backtest/serve/serve.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backtest/documents/commands.h"
#include "backtest/documents/report.h"
#include "backtest/engine/progress.h"
#include "backtest/engine/sample.h"

namespace zarn::backtest::serve {

using nlohmann::json;

namespace {

// The settings the page may send, as the command line names them, and where each goes. "mode" stands
// for --intersection (old) or its absence (new).
const std::pair<std::string_view, std::string OptionTexts::*> kFields[] = {
    {"base-unit", &OptionTexts::base_unit},     {"balance", &OptionTexts::balance},         {"goal", &OptionTexts::goal},
    {"max-loss", &OptionTexts::max_loss},       {"progression", &OptionTexts::progression}, {"wait", &OptionTexts::wait},
    {"dummy-every", &OptionTexts::dummy_every}, {"dummy-type", &OptionTexts::dummy_type},   {"table", &OptionTexts::table},
    {"max-spins", &OptionTexts::max_spins},     {"sessions", &OptionTexts::sessions},       {"seed", &OptionTexts::seed}};

// Byte by byte, cast to unsigned char because std::tolower is undefined for negative char values;
// host_allowed uses it so "LocalHost:8080" matches.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One word for a POSIX shell: quoted unless it is plainly safe.
std::string shell_word(const std::string& s) {
    // Only a nonempty word of letters, digits and +-./,:_= goes bare; an empty value is quoted as
    // '' so the option keeps its argument.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("+-./,:_=").find(c) != std::string_view::npos;
    });
    if (plain) return s;
    std::string out = "'";
    // Each single quote closes the quote, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Asked {
    std::string page;
    std::int64_t seq = 0;
    json settings;
};

// The request's frame; its settings are read later, as the command line reads its options.
std::optional<Asked> asked_of(const std::string& body, std::string& why, bool with_settings = true) {
    // Parsing with exceptions off: malformed text gives a discarded value instead of throwing.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "the request is no JSON object";
        return std::nullopt;
    }
    Asked a;
    const auto page = j.find("page");
    // The id becomes a key of the Desk's page map and of the advisor's job, so it is held to 1 to
    // 64 ASCII letters, digits, - and _.
    if (page == j.end() || !page->is_string() || page->get_ref<const std::string&>().empty() ||
        page->get_ref<const std::string&>().size() > 64 ||
        page->get_ref<const std::string&>().find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos) {
        why = "\"page\" is not an id of 1 to 64 letters, digits, - or _";
        return std::nullopt;
    }
    a.page = *page;
    const auto seq = j.find("seq");
    // A page's newest seq starts at 0 in the Desk, so a seq from 1 is the least that can ever be
    // admitted.
    if (seq == j.end() || !seq->is_number_integer() || seq->get<std::int64_t>() < 1) {
        why = "\"seq\" is not a whole number from 1";
        return std::nullopt;
    }
    a.seq = seq->get<std::int64_t>();
    // An advice request carries no settings; its frame ends here.
    if (!with_settings) return a;
    const auto settings = j.find("settings");
    if (settings == j.end() || !settings->is_object()) {
        why = "\"settings\" is not an object";
        return std::nullopt;
    }
    a.settings = std::move(*settings);
    return a;
}

// A request refused before its frame was read carries no seq; `key` lets stale and busy answers
// name themselves, as {"stale": "newer settings came since", "seq": 7}.
Answer refused(int status, const Asked* a, const std::string& what, const char* key = "error") {
    json body{{key, what}};
    if (a) body["seq"] = a->seq;
    return {status, std::move(body)};
}

// Leaves the desk however the solve ends.
struct Seat {
    Desk& desk;
    // A Seat is built only after seated returned Go, so it releases the solver on every later
    // return or exception and never a solver held by another request.
    ~Seat() { desk.leave(); }
};

// The settings read and checked; the answer to give instead when they are refused.
struct Checked {
    OptionTexts texts;
    RunConfig config;
    json config_json;
};
// On BadInput the answer is 422 with the message and the command line for the settings as sent.
// Only exact_request passes the desk, so there a refused request still becomes the page's newest
// seq and cancels its older work.
std::optional<Answer> check(const Asked& a, Checked& out, bool exact, Desk* desk = nullptr) {
    try {
        out.texts = settings_of(a.settings);
        out.config = run_config(out.texts);
        out.config_json = prepared(out.config);
    } catch (const BadInput& e) {
        if (desk) desk->moved_on(a.page, a.seq);
        Answer r = refused(422, &a, e.what());
        r.body["command"] = command_line(a.settings, exact);
        return r;
    }
    return std::nullopt;
}

// enter answers Stale also when the server is stopping or the page's flag was set while it waited;
// nullopt means Go, and the caller now holds the solver.
std::optional<Answer> seated(Desk& desk, const Asked& a, Desk::Turn& turn) {
    turn = desk.enter(a.page, a.seq);
    if (turn.entry == Desk::Entry::Stale) return refused(409, &a, "newer settings came since", "stale");
    if (turn.entry == Desk::Entry::Busy) return refused(503, &a, "other pages' solves are waiting; try again", "busy");
    return std::nullopt;
}

}  // namespace

// Each key must be "mode" or a name in kFields and each value a text, written through the field's
// member pointer. The sessions limit is checked for every request, with the default text when the
// page sends none.
OptionTexts settings_of(const json& settings) {
    OptionTexts t;
    for (const auto& [key, value] : settings.items()) {
        if (!value.is_string()) throw BadInput("--" + key + ": the value is not a text");
        const std::string& v = value.get_ref<const std::string&>();
        if (key == "mode") {
            if (v != "new" && v != "old") throw BadInput("--mode: '" + v + "' is not new or old");
            t.intersection = v == "old";
            continue;
        }
        const auto field = std::find_if(std::begin(kFields), std::end(kFields), [&](const auto& f) { return f.first == key; });
        if (field == std::end(kFields)) throw BadInput("the page has no setting '" + key + "'");
        // Writes the text into the OptionTexts member that kFields pairs with the key.
        t.*(field->second) = v;
    }
    const std::int64_t sessions = whole(t.sessions, "--sessions");
    if (sessions > kMaxPageSessions)
        throw BadInput("--sessions: '" + t.sessions + "' is more than " + std::to_string(kMaxPageSessions) +
                       " (the command line plays more)");
    return t;
}

namespace {

// `program` and the settings as its options; advise names the mode as a mode, the others as a flag.
std::string command_of(const json& settings, const std::string& program, bool sessions, bool mode_option) {
    // nlohmann::json keeps object keys sorted, so the options come in key order: {"goal": "50",
    // "mode": "old"} for exact gives "zarn-backtest exact --goal 50 --intersection --json
    // result.json".
    std::string out = program;
    for (const auto& [key, value] : settings.items()) {
        // A value that is no text is skipped: check builds this command for the 422 answer even
        // when settings_of refused such a value.
        if (!value.is_string()) continue;
        const std::string& v = value.get_ref<const std::string&>();
        if (key == "mode") {
            // "new" adds nothing, being what the absence of the flag means.
            if (v == "old") out += mode_option ? " --mode old" : " --intersection";
            continue;
        }
        if (!sessions && (key == "sessions" || key == "seed")) continue;
        if (mode_option && key == "base-unit") continue;  // advise takes the table's chips
        out += " --" + shell_word(key) + " " + shell_word(v);
    }
    return out + " --json " + (mode_option ? "advice.json" : "result.json");
}

}  // namespace

// The exact solve takes no sessions or seed, so only the Monte Carlo command keeps them.
std::string command_line(const json& settings, bool exact) {
    return command_of(settings, exact ? "zarn-backtest exact" : "zarn-backtest", !exact, false);
}

std::string advice_command_line(const json& settings) { return command_of(settings, "zarn-backtest advise", false, true); }

// Exact match after lowercasing, so the port must be present: with port 8080, "localhost:8080"
// passes and "localhost" or "localhost:80" fail.
bool host_allowed(const std::string& host, int port) {
    const std::string h = lower(host), p = ":" + std::to_string(port);
    return h == "127.0.0.1" + p || h == "localhost" + p;
}

bool origin_allowed(const std::string& origin, int port) {
    return origin.rfind("http://", 0) == 0 && host_allowed(origin.substr(7), port);
}

Desk::Turn Desk::enter(const std::string& page, std::int64_t seq) {
    std::unique_lock lock(mutex_);
    // After cancel_all every entry is answered with the default turn, Stale.
    if (stopping_) return {};
    // With the map full, a new page evicts the page least recently heard from; a known page evicts
    // nothing.
    if (pages_.size() >= kMaxPages && pages_.find(page) == pages_.end()) {
        const auto oldest = std::min_element(pages_.begin(), pages_.end(),
                                             [](const auto& a, const auto& b) { return a.second.heard < b.second.heard; });
        pages_.erase(oldest);
    }
    Page& p = pages_[page];
    // clock_ rises by one on each enter, giving the order used for eviction.
    p.heard = ++clock_;
    if (seq <= p.newest) return {};
    p.newest = seq;
    // A newer seq sets the page's previous flag, stopping its running solve, its advice, or its
    // request still waiting below, which the notify wakes.
    if (p.cancel) {
        p.cancel->store(true);
        free_.notify_all();
    }
    p.cancel = std::make_shared<std::atomic<bool>>(false);
    const auto cancel = p.cancel;
    // Busy only while a solve runs and kMaxWaiting requests already wait; the page's newest seq
    // was still recorded and its older work cancelled.
    if (busy_ && waiting_ >= kMaxWaiting) return {Entry::Busy, nullptr};
    ++waiting_;
    // Wakes once the solver is free or this request's own flag is set, by a newer seq of the page
    // or by cancel_all.
    free_.wait(lock, [&] { return !busy_ || cancel->load(); });
    --waiting_;
    // Cancelled while waiting: busy_ was not taken, so this Stale turn needs no leave().
    if (cancel->load()) return {};
    busy_ = true;
    return {Entry::Go, cancel};
}

void Desk::moved_on(const std::string& page, std::int64_t seq) {
    std::lock_guard lock(mutex_);
    const auto p = pages_.find(page);
    // An unknown page gets no entry here, and an older or equal seq changes nothing.
    if (p == pages_.end() || seq <= p->second.newest) return;
    p->second.newest = seq;
    if (p->second.cancel) p->second.cancel->store(true);
    free_.notify_all();
}

// The notify comes after the lock is dropped, so woken waiters can take it at once.
void Desk::leave() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    free_.notify_all();
}

bool Desk::running() {
    std::lock_guard lock(mutex_);
    // A snapshot: another request may take or free the solver as soon as the lock is released.
    return busy_;
}

void Desk::cancel_all() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [name, p] : pages_)
            if (p.cancel) p.cancel->store(true);
    }
    free_.notify_all();
}

Answer exact_request(Desk& desk, const std::string& body, std::int64_t memory_gib, Advisor* advisor) {
    std::string why;
    const auto a = asked_of(body, why);
    if (!a) return refused(400, nullptr, why);
    Checked c;
    if (auto no = check(*a, c, true, &desk)) return *no;
    Desk::Turn turn;
    if (auto no = seated(desk, *a, turn)) return *no;
    Seat seat{desk};
    // "command" is set before the solve so the 422 answers below carry it too.
    json out{{"seq", a->seq}, {"command", command_line(a->settings, true)}};
    try {
        ExactOptions options;
        options.cancelled = [cancel = turn.cancel] { return cancel->load(); };
        out["doc"] = exact_solved(c.config, c.config_json, options);
    } catch (const ExactCancelled&) {
        // The solve polls the turn's flag and throws when a newer seq or cancel_all sets it.
        return refused(409, &*a, "newer settings came since", "stale");
    } catch (const BadInput& e) {
        // Too large to solve: a Monte Carlo run answers it.
        out["error"] = e.what();
        out["solvable"] = false;
        return {422, std::move(out)};
    } catch (const std::bad_alloc&) {
        // Beyond the server's memory bound, which the solve's own state bound does not keep it within.
        out["error"] = "exact: the solve needs more memory than serve's bound of " + std::to_string(memory_gib) +
                       " GiB (--memory); a Monte Carlo run plays it";
        out["solvable"] = false;
        return {422, std::move(out)};
    }
    // A newer seq may arrive after the solve finished; its figures would answer superseded
    // settings.
    if (turn.cancel->load()) return refused(409, &*a, "newer settings came since", "stale");
    out["figures"] = exact_figures(out["doc"]);
    out["advice_command"] = advice_command_line(a->settings);
    // The advice gets the turn's flag, so the page's next settings cancel it too; without an
    // advisor "advice" is null.
    out["advice"] = advisor ? advisor->start(a->page, a->seq, c.texts, turn.cancel, memory_gib) : json(nullptr);
    return {200, std::move(out)};
}

Answer run_request(Desk& desk, const std::string& body, unsigned threads) {
    std::string why;
    const auto a = asked_of(body, why);
    if (!a) return refused(400, nullptr, why);
    Checked c;
    // No desk here: refused run settings do not become the page's newest seq.
    if (auto no = check(*a, c, false)) return *no;
    Desk::Turn turn;
    if (auto no = seated(desk, *a, turn)) return *no;
    Seat seat{desk};
    RunOptions options;
    options.threads = threads;
    // The raw pointer stays valid for the whole run, since `turn` holds the flag until the
    // function returns.
    options.cancel = turn.cancel.get();
    try {
        RunOutput out = run_timed(c.config, 0, c.config.sessions, options, nullptr);
        if (out.interrupted) return refused(409, &*a, "newer settings came since", "stale");
        json doc = run_document(c.config_json, out.tally, timing_json(out));
        doc["balance_sample"] = balance_sample(c.config);
        return {200, json{{"seq", a->seq}, {"doc", std::move(doc)}, {"command", command_line(a->settings, false)}}};
    } catch (const BadInput& e) {
        return refused(422, &*a, e.what());
    }
}

// Defaults come from a default-built OptionTexts under the kFields names, so the page can send
// them back as settings_of reads them; the tables list opens with the default table.
json form_description() {
    const OptionTexts d;
    json defaults = json::object();
    for (const auto& [key, field] : kFields) defaults[std::string(key)] = d.*field;
    defaults["mode"] = d.intersection ? "old" : "new";
    json tables = json::array({d.table});
    for (std::string_view t : kFrenchTables) tables.push_back(std::string(t));
    json help = json::object();
    for (const DeclaredOption& o : kDeclaredOptions) help[std::string(o.flag)] = std::string(o.help);
    return {{"defaults", defaults},
            {"tables", tables},
            {"chips", split(kDefaultChips, ",")},
            {"dummy_types", placement::kDummyKindNames},
            {"help", help}};
}

Answer advice_request(Advisor& advisor, const std::string& body) {
    std::string why;
    const auto a = asked_of(body, why, false);
    if (!a) return refused(400, nullptr, why);
    // nullopt when the advisor's current job is another page's or another seq's, which gives 409.
    auto state = advisor.state(a->page, a->seq);
    if (!state) return refused(409, &*a, "newer settings or another page's advice came since", "stale");
    return {200, json{{"seq", a->seq}, {"advice", std::move(*state)}}};
}

}  // namespace zarn::backtest::serve
