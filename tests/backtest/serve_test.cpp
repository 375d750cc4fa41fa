// What serve's page asks, answered without a socket: the same documents and messages as the command
// line, the Host and Origin rules, and the newest settings of a page winning.

#include <gtest/gtest.h>

#include <thread>

#include "backtest/documents/commands.h"
#include "backtest/serve/serve.h"

namespace zarn::backtest::serve {
namespace {

using nlohmann::json;

// A session small enough to solve at once.
const json kSmall{{"balance", "140"}, {"goal", "5"}, {"max-loss", "135"}, {"progression", "4"}};

std::string request(const json& settings, std::int64_t seq = 1, const std::string& page = "p1") {
    return json{{"page", page}, {"seq", seq}, {"settings", settings}}.dump();
}

json without_timing(json doc) {
    doc.erase("timing");
    return doc;
}

TEST(Serve, ExactAnswerIsTheCommandLinesDocument) {
    Desk desk;
    const Answer a = exact_request(desk, request(kSmall));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    OptionTexts t;
    t.balance = "140", t.goal = "5", t.max_loss = "135", t.progression = "4";
    RunConfig c = run_config(t);
    const json config = prepared(c);
    EXPECT_EQ(without_timing(a.body.at("doc")), without_timing(exact_solved(c, config)));
    EXPECT_EQ(a.body.at("command"),
              "zarn-backtest exact --balance 140 --goal 5 --max-loss 135 --progression 4 --json result.json");
    EXPECT_NE(a.body.at("figures").get<std::string>().find("<svg"), std::string::npos);
}

TEST(Serve, RefusalsAreTheCommandLinesMessages) {
    Desk desk;
    const struct {
        json settings;
        int status;
        std::string error;
    } cases[] = {
        {{{"balance", "abc"}}, 422, "--balance: 'abc' is not a finite number"},
        {{{"wait", "-1"}}, 422, "--wait: '-1' must not be negative"},
        {{{"dummy-type", "red"}}, 422, "--dummy-type: 'red' is not black, six_ds or none (nor a spelling of them the strategy reads)"},
        {{{"mode", "both"}}, 422, "--mode: 'both' is not new or old"},
        {{{"results", "/etc/passwd"}}, 422, "the page has no setting 'results'"},
        {{{"balance", 100}}, 422, "--balance: the value is not a text"},
        {{{"sessions", "99999999999"}}, 422, "--sessions: '99999999999' is more than 10000000 (the command line plays more)"},
    };
    std::int64_t seq = 0;
    for (const auto& c : cases) {
        const Answer a = exact_request(desk, request(c.settings, ++seq));
        EXPECT_EQ(a.status, c.status) << c.settings.dump();
        EXPECT_EQ(a.body.value("error", ""), c.error) << c.settings.dump();
    }
    // Malformed frames, before any setting is read.
    for (const std::string body : {"", "[1]", "{\"page\":\"x\",\"seq\":1}", "{\"page\":\"a b\",\"seq\":1,\"settings\":{}}",
                                   "{\"page\":\"x\",\"seq\":0,\"settings\":{}}", "{\"page\":\"x\",\"seq\":1.5,\"settings\":{}}"})
        EXPECT_EQ(exact_request(desk, body).status, 400) << body;
}

TEST(Serve, HostAndOriginOnlyTheServersOwn) {
    EXPECT_TRUE(host_allowed("127.0.0.1:8765", 8765));
    EXPECT_TRUE(host_allowed("LOCALHOST:8765", 8765));
    for (const char* h : {"127.0.0.1", "127.0.0.1:8766", "evil.example:8765", "localhost.evil.example:8765", "[::1]:8765",
                          "127.0.0.1:8765 ", "", "127.0.0.2:8765"})
        EXPECT_FALSE(host_allowed(h, 8765)) << h;
    EXPECT_TRUE(origin_allowed("http://localhost:8765", 8765));
    for (const char* o : {"null", "https://127.0.0.1:8765", "http://evil.example:8765", "http://127.0.0.1:8765/x"})
        EXPECT_FALSE(origin_allowed(o, 8765)) << o;
}

TEST(Serve, NewestSettingsOfAPageWin) {
    Desk desk;
    // An older question than one already asked does no work.
    Desk::Turn first = desk.enter("p", 5);
    ASSERT_EQ(first.entry, Desk::Entry::Go);
    EXPECT_EQ(desk.enter("p", 4).entry, Desk::Entry::Stale);
    // While the solver is busy, a newer question of the same page supersedes the one waiting; the
    // one running is told to stop.
    Desk::Entry waited = Desk::Entry::Go;
    std::thread second([&] { waited = desk.enter("p", 6).entry; });
    Desk::Turn third;
    std::thread newest([&] { third = desk.enter("p", 7); });
    second.join();
    EXPECT_EQ(waited, Desk::Entry::Stale);
    EXPECT_TRUE(first.cancel->load());
    desk.leave();
    newest.join();
    EXPECT_EQ(third.entry, Desk::Entry::Go);
    EXPECT_FALSE(third.cancel->load());
    desk.leave();
}

TEST(Serve, MonteCarloRunIsTheCommandLinesRun) {
    Desk desk;
    json s = kSmall;
    s["sessions"] = "300";
    s["seed"] = "7";
    const Answer a = run_request(desk, request(s), 2);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body.at("doc").at("counts").at("sessions"), 300);
    EXPECT_EQ(a.body.at("command"),
              "zarn-backtest --balance 140 --goal 5 --max-loss 135 --progression 4 --seed 7 --sessions 300 --json result.json");
}

TEST(Serve, NewerSettingsCancelARunningMonteCarloRun) {
    Desk desk;
    // Ten million sessions would take minutes: the run must stop at the next block instead.
    json s = kSmall;
    s["sessions"] = "10000000";
    Answer run;
    std::thread playing([&] { run = run_request(desk, request(s, 1), 1); });
    while (!desk.running()) std::this_thread::yield();
    const Answer newer = exact_request(desk, request(kSmall, 2));
    playing.join();
    EXPECT_EQ(run.status, 409) << run.body.dump();
    EXPECT_EQ(newer.status, 200) << newer.body.dump();
}

}  // namespace
}  // namespace zarn::backtest::serve
