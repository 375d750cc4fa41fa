#pragma once
// zarn-backtest serve: one local page where the settings are form controls and the exact odds follow
// them. The server answers on 127.0.0.1 only, to pages of its own origin only, and computes every
// figure with the command line's own code; nothing is read from or written to disk on a request.
//
// What the page asks is answered here without any socket, so the tests reach every rule directly;
// serve.cpp's HTTP part (built where cpp-httplib is found) only carries requests to these functions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/cli/advise.h"
#include "backtest/engine/settings.h"

namespace zarn::backtest::serve {

// A request body larger than this is refused before it is read whole.
inline constexpr std::size_t kMaxBody = 16 * 1024;
// Pages remembered for "newest settings win"; the one heard from longest ago is forgotten first.
inline constexpr std::size_t kMaxPages = 64;
// Requests that may wait for the solver while one solve runs; more are answered "busy" at once.
inline constexpr int kMaxWaiting = 8;
// The most sessions a Monte Carlo run of the page may play.
inline constexpr std::int64_t kMaxPageSessions = 10000000;

// The page's settings, named as the command line names its options (without the dashes): every value
// a text, read as the command line reads it. An unknown name or a value that is no text is refused.
OptionTexts settings_of(const nlohmann::json& settings);
// The command line that gives the same answer, for the page to show.
std::string command_line(const nlohmann::json& settings, bool exact);
std::string advice_command_line(const nlohmann::json& settings);

// The Host header a page of this server sends: 127.0.0.1 or localhost at the port it listens on.
// Anything else (another name that resolves here, DNS rebinding) is refused.
bool host_allowed(const std::string& host, int port);
// An Origin header, when a request carries one, must be the server's own.
bool origin_allowed(const std::string& origin, int port);

// One solve at a time for the whole server, and for each page only its newest settings: a request
// older than one the page sent since is answered "stale" without any work, and a Monte Carlo run of
// the page is cancelled as soon as newer settings arrive.
class Desk {
public:
    enum class Entry { Go, Stale, Busy };
    struct Turn {
        Entry entry = Entry::Stale;
        std::shared_ptr<std::atomic<bool>> cancel;  // set when the page's settings changed since
    };
    // Waits for the solver; Go holds it until leave().
    Turn enter(const std::string& page, std::int64_t seq);
    void leave();
    // Cancels every run (the server is stopping).
    void cancel_all();
    // Whether a solve or a run holds the solver now.
    bool running();
    // The page sent settings that were refused before they reached the solver: its older ones are
    // no longer wanted (their advice is cancelled).
    void moved_on(const std::string& page, std::int64_t seq);

private:
    struct Page {
        std::int64_t newest = 0;
        std::uint64_t heard = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false, stopping_ = false;
    int waiting_ = 0;
    std::uint64_t clock_ = 0;
    std::map<std::string, Page> pages_;
};

// An answer: the HTTP status and its JSON body.
struct Answer {
    int status = 200;
    nlohmann::json body;
};

// The advice's settings for the page's: the table's chips as base units, the page's one value of every
// other axis, as `zarn-backtest advise` reads them.
AdviseTexts advice_texts(const OptionTexts& page);

// The advice for the table's base units, solved in the background by advise's own code, base unit by
// base unit (each a shard of the grid, merged as merge merges them), for one page's settings at a time:
// newer settings of that page, or another page's advice, cancel it mid-solve. Nothing it holds outlives
// the next advice started.
class Advisor {
public:
    Advisor() = default;
    Advisor(const Advisor&) = delete;
    Advisor& operator=(const Advisor&) = delete;
    ~Advisor() { stop(); }
    // Starts the advice of the page's question `seq`; `page_cancel` is set once the page moved on.
    // The answer is its first state, or {"state": "refused", "error"} for what advise refuses.
    nlohmann::json start(const std::string& page, std::int64_t seq, const OptionTexts& texts,
                         std::shared_ptr<std::atomic<bool>> page_cancel, std::int64_t memory_gib = 0);
    // Where the advice of that question stands: {"state": "solving", "done", "of", "rows", "settings"},
    // {"state": "done", "doc"}, {"state": "refused", "error"} or {"state": "cancelled"}; nullopt when
    // another question's advice took its place.
    std::optional<nlohmann::json> state(const std::string& page, std::int64_t seq);
    // Cancels every advice and waits for their threads.
    void stop();

    struct Job;

private:
    void reap();
    std::mutex mutex_;
    std::shared_ptr<Job> job_;
    std::vector<std::pair<std::thread, std::shared_ptr<Job>>> threads_;
};

// POST /api/exact and /api/run: {"page": id, "seq": n, "settings": {...}}; /api/run also takes
// "sessions" and "seed" among the settings. 200 with {"seq", "doc", ...}, 422 with {"seq", "error"} for
// what the command line refuses (its message), 409 stale, 503 busy, 400 for a malformed request. Over
// HTTP the answer's status goes into its body as "status", and only a malformed request fails as such.
// memory_gib: the server's memory bound, named when a solve runs out of it. With an advisor, a solved
// question's advice starts in the background, and the answer's "advice" is its first state.
Answer exact_request(Desk& desk, const std::string& body, std::int64_t memory_gib = 0, Advisor* advisor = nullptr);
// POST /api/advice: {"page", "seq"} of a question /api/exact answered; {"seq", "advice": state}, or 409
// when newer settings or another page's advice took its place.
Answer advice_request(Advisor& advisor, const std::string& body);
Answer run_request(Desk& desk, const std::string& body, unsigned threads);
// GET /api/form: the controls' choices and defaults, from the command line's own defaults.
nlohmann::json form_description();

// The command: serves until Ctrl-C or SIGTERM; 2 with a message for a bad --port or --memory, or where
// this build has no HTTP library.
// memory: GiB of address space the whole server may take, one solve included (its bound per solve).
int serve_command(const std::string& port, const std::string& memory);

}  // namespace zarn::backtest::serve
