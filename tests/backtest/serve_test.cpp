// What serve's page asks, answered without a socket: the same documents and messages as the command
// line, the Host and Origin rules, and the newest settings of a page winning.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "backtest/analyses/exact.h"
#include "backtest/cli/advise.h"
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

// A session whose advice over the table's chips is solved in well under a second.
const json kQuick{{"balance", "20"}, {"goal", "2"}, {"max-loss", "10"}};

OptionTexts texts_of(const json& settings) { return settings_of(settings); }

// Waits for the advice to leave "solving" (a guard against a hang only: each state is one solve away).
json settled(Advisor& advisor, const std::string& page, std::int64_t seq) {
    for (;;) {
        const auto s = advisor.state(page, seq);
        if (!s || s->at("state") != "solving") return s ? *s : json(nullptr);
        std::this_thread::yield();
    }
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
        {{{"dummy-type", "red"}},
         422,
         "--dummy-type: 'red' is not black, six_ds or none (nor a spelling of them the strategy reads)"},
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

TEST(Serve, NewerSettingsCancelARunningRunOrSolve) {
    // Ten million sessions, or the default money at base unit 0.1, would take minutes: each must stop
    // at its next block or iteration instead.
    json sessions = kSmall;
    sessions["sessions"] = "10000000";
    const std::function<Answer(Desk&)> slow[] = {[&](Desk& desk) { return run_request(desk, request(sessions, 1), 1); },
                                                 [](Desk& desk) {
                                                     return exact_request(desk, request(json{{"base-unit", "0.1"}}, 1));
                                                 }};
    for (const auto& ask : slow) {
        Desk desk;
        Answer first;
        std::thread playing([&] { first = ask(desk); });
        while (!desk.running()) std::this_thread::yield();
        const Answer newer = exact_request(desk, request(kSmall, 2));
        playing.join();
        EXPECT_EQ(first.status, 409) << first.body.dump();
        EXPECT_EQ(newer.status, 200) << newer.body.dump();
    }
}

TEST(Serve, SolvesStopWhenAskedTo) {
    // The iterations of the linear solves, and the spin steps where a spin cap binds.
    for (const json& settings : {kSmall, json{{"balance", "140"}, {"goal", "5"}, {"max-loss", "135"}, {"max-spins", "40"}}}) {
        RunConfig c = run_config(texts_of(settings));
        prepared(c);
        ExactOptions counting;
        std::int64_t asked = 0;
        counting.cancelled = [&] { return ++asked, false; };
        auto solved = solve_exact(c, counting);
        ASSERT_TRUE(std::holds_alternative<ExactResult>(solved)) << settings.dump();
        EXPECT_GE(asked, std::get<ExactResult>(solved).iterations) << settings.dump();
        ExactOptions stopping;
        std::int64_t left = asked / 2;
        stopping.cancelled = [&] { return --left < 0; };
        EXPECT_THROW(solve_exact(c, stopping), ExactCancelled) << settings.dump();
    }
}

TEST(Serve, AdviceIsAdvisesDocument) {
    Desk desk;
    Advisor advisor;
    // The page's base unit is the exact solve's; the advice takes the table's chips.
    json with_unit = kQuick;
    with_unit["base-unit"] = "5";
    const Answer a = exact_request(desk, request(with_unit, 1), 0, &advisor);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body.at("advice").at("state"), "solving");
    EXPECT_EQ(a.body.at("advice_command"), "zarn-backtest advise --balance 20 --goal 2 --max-loss 10 --json advice.json");
    const json shown = settled(advisor, "p1", 1);
    ASSERT_EQ(shown.at("state"), "done") << shown.dump();
    const json expected = advise_document(advice_texts(texts_of(kQuick)));
    EXPECT_EQ(without_timing(shown.at("doc")), without_timing(expected));
    // The old mode is advise's --mode old.
    json old = kQuick;
    old["mode"] = "old";
    ASSERT_EQ(exact_request(desk, request(old, 2), 0, &advisor).status, 200);
    EXPECT_EQ(without_timing(settled(advisor, "p1", 2).at("doc")), without_timing(advise_document(advice_texts(texts_of(old)))));
    EXPECT_EQ(advice_request(advisor, request(old, 2)).status, 200);
    EXPECT_EQ(advice_request(advisor, request(old, 1)).status, 409);
}

TEST(Serve, NewerSettingsCancelTheAdviceMidSolve) {
    // The smallest chips of this session take many seconds to advise: each cancel must stop it first.
    const json slow{{"balance", "140"}, {"goal", "5"}, {"max-loss", "135"}, {"progression", "4"}};
    Desk desk;
    Advisor advisor;
    ASSERT_EQ(exact_request(desk, request(slow, 1), 0, &advisor).status, 200);
    // Refused settings move the page on too.
    json bad = slow;
    bad["balance"] = "lots";
    EXPECT_EQ(exact_request(desk, request(bad, 2), 0, &advisor).status, 422);
    EXPECT_EQ(settled(advisor, "p1", 1).at("state"), "cancelled");

    ASSERT_EQ(exact_request(desk, request(slow, 3), 0, &advisor).status, 200);
    ASSERT_EQ(exact_request(desk, request(kQuick, 4), 0, &advisor).status, 200);
    EXPECT_FALSE(advisor.state("p1", 3));
    EXPECT_EQ(settled(advisor, "p1", 4).at("state"), "done");

    // Another page's advice takes the solver from this one.
    ASSERT_EQ(exact_request(desk, request(slow, 5), 0, &advisor).status, 200);
    ASSERT_EQ(exact_request(desk, request(kQuick, 1, "p2"), 0, &advisor).status, 200);
    EXPECT_EQ(advice_request(advisor, request(slow, 5)).status, 409);
    EXPECT_EQ(settled(advisor, "p2", 1).at("state"), "done");
}

}  // namespace
}  // namespace zarn::backtest::serve
