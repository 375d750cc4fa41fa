#include "strategy/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_ports.h"
#include "money_values.h"

namespace {

using zarn::Money;
using zarn::session::Args;
using zarn::session::Exit;
using zarn::session::Params;
using zarn::session::Ports;
using zarn::session::Session;
using zarn::testing::F;
using zarn::testing::FakeHost;
using zarn::testing::I;

struct Rig {
    FakeHost host;
    Params params;
    Args args;
    Ports ports{host.table, host.services, host.clock, host.log};

    Rig() {
        args.initial_balance = I(1000);
        args.goal = I(1000);
        args.max_loss = I(1000);
        host.table.record_queries = false;
        host.services.record_points = false;
        host.clock.record = false;
    }
    // The seed's five reads, its latest read, then one result per pass.
    void results(std::vector<std::int64_t> seed_then_spins) {
        host.table.results = zarn::testing::Script<std::int64_t>();
        for (auto r : seed_then_spins) host.table.results.push(r);
    }
    // The log lines that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : host.log.lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// The text of `key=` up to the next comma in a log line.
std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return "?";
    const auto from = at + key.size() + 1;
    return line.substr(from, line.find(',', from) - from);
}

// A losing run: each result misses the targets of the one before (2 -> 8 -> 2 ...).
TEST(SessionProgression, StakesAlongALosingRun) {
    struct Case {
        const char* label;
        std::vector<Money> progression;
        Money base_unit;
        std::vector<std::string> stakes;    // per_number of each real bet
        std::vector<std::string> factors;   // applied factor of each loss line
        std::vector<std::string> currents;  // new_stake of each loss line
    } cases[] = {
        {"stake kept to 4 decimals between steps",
         {F(1.5), F(1.5), F(1.5), F(1.5)},
         F(0.33),
         {"0.33", "0.49", "0.74", "1.11", "1.67"},
         {"1.5", "1.5", "1.5", "1.5"},
         {"0.495", "0.7425", "1.1138", "1.6707"}},
        {"the integer fallback list",
         {I(1), I(2), I(3), I(4)},
         F(1.0),
         {"1.0", "1.0", "2.0", "6.0", "24.0"},
         {"1", "2", "3", "4"},
         {"1.0", "2.0", "6.0", "24.0"}},
        {"a zero factor bets the base unit while the stake stays 0.0",
         {F(0.0), F(2.0)},
         F(1.0),
         {"1.0", "1.0", "1.0", "1.0"},
         {"0.0", "2.0"},
         {"0.0", "0.0"}},
        {"a negative factor is held at 0.0", {F(-1.0)}, F(2.0), {"2.0", "2.0", "2.0"}, {"-1.0"}, {"0.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.params.progression = c.progression;
        rig.args.base_unit_float = c.base_unit;
        rig.results({10, 11, 12, 13, 14, 2, 8, 2, 8, 2, 8, 2});
        Session session(rig.params, rig.args, rig.ports);
        session.setup();
        for (std::size_t i = 0; i < c.stakes.size(); ++i) ASSERT_EQ(session.pass(), Exit::None);

        std::vector<std::string> stakes, factors, currents;
        for (const auto& l : rig.lines("[ZARN] REAL BET (NEW)")) stakes.push_back(field(l, "per_number"));
        for (const auto& l : rig.lines("[ZARN] LOSS (NEW)")) {
            factors.push_back(field(l, "applied factor"));
            currents.push_back(field(l, "new_stake"));
        }
        EXPECT_EQ(stakes, c.stakes);
        EXPECT_EQ(factors, c.factors);
        EXPECT_EQ(currents, c.currents);
        // Every loss past the progression's end keeps the stake level.
        EXPECT_EQ(rig.lines("[ZARN] LOSS: progression end reached, wait_n=0").size(), c.stakes.size() - c.factors.size());
    }
}

TEST(SessionHistory, KeepsTheNewest1000Results) {
    Rig rig;
    rig.params.wait_n = std::int64_t{1} << 40;  // watch only
    std::vector<std::int64_t> reads = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 1200; ++i) reads.push_back(i % 37);
    rig.results(reads);
    Session session(rig.params, rig.args, rig.ports);
    session.setup();
    EXPECT_EQ(session.state().recent.size(), 6u);
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(session.pass(), Exit::None);
    const auto& recent = session.state().recent;
    ASSERT_EQ(recent.size(), 1000u);
    EXPECT_EQ(recent.front(), 200 % 37);  // results 200 .. 1199 of the cycle
    EXPECT_EQ(recent.back(), 1199 % 37);
    EXPECT_EQ(session.state().spin, 1201);
}

// One bet settled per result read, whatever the host's timing; the balance always equals what the
// table paid.
TEST(SessionSettlement, EveryBetPlacedIsSettledOnce) {
    Rig rig;
    rig.args.initial_balance = I(100);
    rig.results({10, 11, 12, 13, 14, 10, 5, 5});
    // Seed (2 closed), pass 1 window still open, pass 2 closes, pass 3 closes.
    rig.host.table.closed = {true, true, false, true, true};
    Session session(rig.params, rig.args, rig.ports);
    session.setup();
    ASSERT_EQ(session.pass(), Exit::None);  // bet 26, no result
    EXPECT_EQ(session.state().pending_bets.size(), 1u);
    EXPECT_EQ(session.state().balance, F(74.0));
    ASSERT_EQ(session.pass(), Exit::None);  // bet 26 again, result 5 pays both
    EXPECT_TRUE(session.state().pending_bets.empty());
    EXPECT_EQ(session.state().balance, F(48.0 + 72.0));
    EXPECT_EQ(session.state().phase.step_idx, 0u);
    ASSERT_EQ(session.pass(), Exit::None);  // bet 27 on the targets of 5, result 5 pays once
    EXPECT_EQ(session.state().balance, F(120.0 - 27.0 + 36.0));
    EXPECT_EQ(rig.lines("[ZARN] WIN (NEW)").size(), 3u);
}

// run() reports what the session did: the figures follow the stakes and payouts the log shows.
TEST(SessionRun, ReportsTheSessionItPlayed) {
    struct Case {
        const char* label;
        std::int64_t max_loss;
        std::optional<std::int64_t> max_spins;
        Exit exit;
        bool capped;
        const char* outcome;
        std::int64_t spins, longest_losing_run;
    } cases[] = {
        // 8, 2, 8 lose, 8 wins, 2 loses: the cap ends it after the fifth result.
        {"ended by the spin cap", 1000, 5, Exit::None, true, "Table Limit", 5, 3},
        {"ended by an exit", 30, std::nullopt, Exit::StopLossBeforeBet, false, "Table Limit", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.params.progression = {I(1)};
        rig.args.max_loss = I(c.max_loss);
        rig.results({10, 11, 12, 13, 14, 2, 8, 2, 8, 8, 2});
        const auto result = zarn::session::run(rig.params, rig.args, rig.ports, c.max_spins);
        EXPECT_EQ(result.exit, c.exit);
        EXPECT_EQ(result.capped, c.capped);
        EXPECT_STREQ(zarn::session::outcome_name(result.outcome), c.outcome);
        EXPECT_EQ(result.spins, c.spins);
        EXPECT_EQ(result.longest_losing_run, c.longest_losing_run);

        Money staked = F(0.0), returned = F(0.0);
        for (const auto& l : rig.lines("[ZARN] REAL BET")) staked = staked + F(std::stod(field(l, "total_bet")));
        for (const auto& l : rig.lines("[ZARN] WIN (NEW)")) returned = returned + F(std::stod(field(l, "payout")));
        EXPECT_EQ(result.staked, staked);
        EXPECT_EQ(result.returned, returned);
        EXPECT_EQ(result.final_balance, zarn::round(F(1000.0) - staked + returned, 2));
        EXPECT_EQ(rig.lines("[ZARN] Result spin ").size(), static_cast<std::size_t>(c.spins));
        // The balance never rose above the start, so the deepest fall is where it ended.
        EXPECT_EQ(result.deepest_drawdown, zarn::round(staked - returned, 2));
        EXPECT_EQ(rig.host.journal.back().rfind("send_email(", 0), 0u);  // the report ran in both cases
    }
}

// Nobody listening changes nothing but the lines: the same host calls, the same result.
TEST(SessionRun, AnUnheardLogIsNeverWrittenAndChangesNothingElse) {
    class Deaf final : public zarn::Log {
    public:
        void line(std::string_view text) override { ADD_FAILURE() << "formatted for nobody: " << text; }
        bool enabled() const override { return false; }
    };
    struct Played {
        zarn::session::Result result;
        zarn::testing::Journal calls;
    };
    auto play = [](bool heard) {
        Rig rig;
        Deaf deaf;
        Ports ports{rig.host.table, rig.host.services, rig.host.clock, heard ? static_cast<zarn::Log&>(rig.host.log) : deaf};
        rig.params.wait_n = 1;
        rig.params.dummy_every = 2;
        rig.params.dummy_type = zarn::session::DummyKind::SixDs;
        rig.host.failures.fail("click_at_undo", "stuck");
        rig.results({10, 11, 12, 13, 14, 2, 8, 2, 8, 8, 2, 0, 5});
        Played out{zarn::session::run(rig.params, rig.args, ports, 7), {}};
        for (const auto& line : rig.host.journal)
            if (line.rfind("log: ", 0) != 0) out.calls.push_back(line);
        return out;
    };
    const Played heard = play(true), unheard = play(false);
    EXPECT_EQ(unheard.calls, heard.calls);
    EXPECT_EQ(unheard.result.final_balance, heard.result.final_balance);
    EXPECT_EQ(unheard.result.staked, heard.result.staked);
    EXPECT_EQ(unheard.result.returned, heard.result.returned);
    EXPECT_EQ(unheard.result.spins, 7);
    EXPECT_GT(heard.result.staked, F(0.0));
}

// What is worked out once per last result and mode is what the targets give, number by number.
TEST(SessionOutlook, EachNumberHoldsWhatTheBetLaysOnIt) {
    using zarn::session::Mode;
    for (Mode mode : {Mode::Overlapping, Mode::Plan}) {
        const bool old_mode = mode == Mode::Overlapping;
        for (std::int64_t last = -1; last <= 37; ++last) {
            SCOPED_TRACE(testing::Message() << "old=" << old_mode << " last=" << last);
            const std::optional<std::int64_t> shown = last == -1 ? std::nullopt : std::optional<std::int64_t>(last);
            const auto& o = zarn::session::outlook(mode, shown);
            const auto t = zarn::wheel::targets_for_last_result(shown, old_mode);
            ASSERT_EQ(o.targets.centers, t.centers);
            const auto [plan, unique] = zarn::placement::build_zarn_plan(t.centers, t.segments);
            EXPECT_EQ(o.unique_targets, unique);
            std::int64_t most = 1;
            for (std::int64_t n = 0; n <= 36; ++n) {
                std::int64_t sectors = 0;
                for (const auto& entry : t.segments.entries)
                    for (std::int64_t m : entry.second) sectors += m == n;
                const std::int64_t expected = old_mode ? sectors : (unique.contains(n) ? 1 : 0);
                EXPECT_EQ(o.cover[static_cast<std::size_t>(n)], expected) << n;
                EXPECT_EQ(o.wait_targets.contains(n), sectors > 0) << n;
                most = std::max(most, expected);
            }
            EXPECT_EQ(o.heaviest, most);
            EXPECT_EQ(o.factor * o.times,
                      old_mode ? 9 * static_cast<std::int64_t>(t.centers.size()) : static_cast<std::int64_t>(unique.size()));
            EXPECT_EQ(o.planned, !t.centers.empty());
        }
    }
}

}  // namespace

TEST(SessionPhase, PhasesAreTheSameOnlyWhenEveryVariableIsTheSameValue) {
    using zarn::session::Phase;
    Phase base;
    base.current_per_number = F(1.0);
    base.last_result = 0;
    // Each differs from base in one variable; a stake of 1 is not one of 1.0, no result is not zero.
    std::vector<Phase> others(6, base);
    others[0].current_per_number = I(1);
    others[1].last_result.reset();
    others[2].waiting_phase = true;
    others[3].wait_loss_count = 1;
    others[4].dummy_wait_counter = 1;
    others[5].step_idx = 1;
    std::map<Phase, int> seen{{base, 0}};
    for (const Phase& p : others) {
        EXPECT_NE(p, base);
        EXPECT_TRUE(p < base || base < p);
        seen.emplace(p, 0);
    }
    EXPECT_EQ(seen.size(), others.size() + 1);
    Phase same = base;
    same.current_per_number = F(1.0);
    EXPECT_EQ(same, base);
}
