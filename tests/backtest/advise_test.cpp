// The advice: each row the exact solve of its combination, the frontiers, shards merged, bad grids.
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backtest/analyses/exact.h"
#include "backtest/cli/advise.h"
#include "backtest/engine/runner.h"
#include "backtest/engine/wheel.h"

namespace zarn::backtest {
namespace {

using nlohmann::json;

// A small grid whose sessions solve in a moment: a short goal and a small max loss.
AdviseTexts small_grid() {
    // Two base units by two goals, one max loss and the progression "1,2", run on three threads.
    AdviseTexts t;
    t.base_units = "0.2,0.5";
    t.run.balance = "100";
    t.run.goal = "5,10";
    t.run.max_loss = "20";
    t.run.progression = "1,2";
    t.run.threads = "3";
    return t;
}

TEST(Advice, EachRowIsTheExactSolveOfItsCombination) {
    const AdviseTexts t = small_grid();
    const json doc = advise_document(t);
    const AdviceGrid grid = advice_grid(t);
    const json& rows = doc.at("rows");
    // 2 × 2 × 1 × 2 = 8 rows.
    ASSERT_EQ(rows.size(), 2u * 2 * 1 * 2);  // the flat row beside the progression
    ASSERT_EQ(grid.configs.size(), rows.size());
    // Rows and grid.configs share one order, so row i is checked against a fresh exact solve of
    // config i.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& r = rows[i];
        auto solved = solve_exact(grid.configs[i]);
        ASSERT_TRUE(std::holds_alternative<ExactResult>(solved)) << i;
        const ExactResult& e = std::get<ExactResult>(solved);
        double mean = 0;
        // Mean net is the probability-weighted sum over e.net. The row's net_mean is compared with
        // EXPECT_EQ, so a different summation that shifts the last bit would fail.
        for (const auto& [v, p] : e.net) mean += static_cast<double>(v) * p;
        EXPECT_EQ(r.at("method"), "exact");
        EXPECT_EQ(r.at("goal_chance").get<double>(), e.outcomes[static_cast<std::size_t>(Category::Won)]) << i;
        EXPECT_EQ(r.at("outcomes").at("Lost").get<double>(), e.outcomes[static_cast<std::size_t>(Category::Lost)]) << i;
        EXPECT_EQ(r.at("exits").at("stop-loss before a bet").get<double>(), e.exits[exit_index(session::Exit::StopLossBeforeBet)])
            << i;
        EXPECT_EQ(r.at("net_mean").get<double>(), mean) << i;
        EXPECT_EQ(r.at("spins_mean").get<double>(), e.spins_mean) << i;
        // The worst net and its chance are read from the first entry of e.net.
        EXPECT_EQ(r.at("worst").get<Cents>(), e.net.begin()->first) << i;
        EXPECT_EQ(r.at("worst_chance").get<double>(), e.net.begin()->second) << i;
        // Mean net per spin times spins per hour. Example: a mean of 2 over 40 spins at 30 seconds
        // per spin gives 2/40 × 120 = 6.
        EXPECT_NEAR(r.at("per_hour").get<double>(), mean / e.spins_mean * 3600.0 / kLiveSecondsPerSpin, 1e-9) << i;
        // A row is flat exactly when its progression has one step.
        EXPECT_EQ(r.at("flat").get<bool>(), grid.configs[i].params.progression.size() == 1) << i;
        EXPECT_EQ(r.at("base_unit"), grid.values[i].at("base_unit"));
    }
    // The recommendation is the best chance of the goal.
    const json& best = rows.at(doc.at("recommendation").get<std::size_t>());
    // The recommended row has no lower goal chance than any row; ties are allowed.
    for (const json& r : rows) EXPECT_LE(r.at("goal_chance").get<double>(), best.at("goal_chance").get<double>());
}

TEST(Advice, WhatTheExactSolveRefusesIsEstimatedWithIntervals) {
    // A max loss beyond the balance: the table would refuse a click for lack of funds, which no chain follows.
    AdviseTexts t;
    t.base_units = "0.5";
    // A max loss of 30 exceeds the balance of 20.
    t.run.balance = "20", t.run.goal = "10", t.run.max_loss = "30", t.run.progression = "1", t.run.sessions = "3000";
    const json doc = advise_document(t);
    const json& r = doc.at("rows").at(0);
    EXPECT_EQ(r.at("method"), "estimate");
    EXPECT_NE(r.at("reason").get<std::string>().find("lack of funds"), std::string::npos);
    const AdviceGrid grid = advice_grid(t);
    const RunConfig& c = grid.configs.at(0);
    RunOptions options;
    options.threads = 2;
    // Reproduces the estimate with 3000 sessions from index 0 on two threads. Exact equality means
    // the estimate must not depend on thread count.
    const Tally tally = run_sessions(c, 0, 3000, options).tally;
    // The goal chance is slot 0 of the tally's outcomes divided by the 3000 sessions.
    EXPECT_EQ(r.at("goal_chance").get<double>(), static_cast<double>(tally.outcomes[0]) / 3000.0);
    // The interval must strictly bracket the point estimate, for both goal and net.
    EXPECT_LT(r.at("goal_low").get<double>(), r.at("goal_chance").get<double>());
    EXPECT_GT(r.at("goal_high").get<double>(), r.at("goal_chance").get<double>());
    EXPECT_LT(r.at("net_low").get<double>(), r.at("net_high").get<double>());
    EXPECT_EQ(doc.at("timing").at("estimated_rows"), 1);

    // A candidate whose simulator cannot be solved leaves the host's pick unknown, not a guess.
    t.base_units = "0.125,0.5";  // 12.5 cents: no whole-cent simulator
    t.run.balance = "100";
    // The first entry of the document's host section.
    const json unsolved = advise_document(t).at("host").at(0);
    EXPECT_TRUE(unsolved.at("candidates").at(0).contains("unsolved"));
    // Each candidate's pick is null, not only the unsolved one's.
    for (const json& candidate : unsolved.at("candidates")) EXPECT_TRUE(candidate.at("pick").is_null());
    EXPECT_TRUE(unsolved.at("likely_pick").is_null());
}

TEST(Advice, ASessionThatNeverBetsIsSolvedExactly) {
    // A base unit of 2 cannot place one bet inside a max loss of 30: every session stops at once.
    AdviseTexts t;
    t.base_units = "2";
    t.run.balance = "100", t.run.goal = "10", t.run.max_loss = "30", t.run.progression = "1";
    const json r = advise_document(t).at("rows").at(0);
    EXPECT_EQ(r.at("method"), "exact");
    // All probability falls on the stop-loss-before-a-bet exit, so no spin is read and no money
    // moves.
    EXPECT_NEAR(r.at("exits").at("stop-loss before a bet").get<double>(), 1.0, 1e-12);
    EXPECT_EQ(r.at("spins_mean").get<double>(), 0.0);
    EXPECT_EQ(r.at("net_mean").get<double>(), 0.0);
}

// Both charts of the page: every frontier row labelled, no label meeting another or a point (as 11 px
// text with a generous 7 px a character), and the points drawn in the frontier's colour are its rows.
TEST(Advice, ThePagesChartsLabelEveryPointApartAndDrawTheirFrontiers) {
    // Both modes and two max losses enlarge the grid so that labels have more chances to collide.
    AdviseTexts t = small_grid();
    t.run.mode = "both";
    t.run.max_loss = "20,30";
    const json doc = advise_document(t);
    std::ostringstream page;
    write_advice_html(page, doc);
    const std::string html = page.str();
    struct Box {
        double x0, y0, x1, y1;
    };
    // Strict inequalities: boxes that only touch at an edge do not meet.
    const auto meet = [](const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
    // Each chart id is paired with the row flag that marks its frontier.
    for (const auto& [id, flag] : {std::pair{"frontier-cost", "frontier_cost"}, std::pair{"frontier-worst", "frontier_worst"}}) {
        const std::size_t from = html.find(std::string("id=\"") + id + "\"");
        ASSERT_NE(from, std::string::npos) << id;
        // The chart is cut from its id to the next closing svg tag.
        const std::string svg = html.substr(from, html.find("</svg>", from) - from);
        EXPECT_NE(svg.find("class=\"frontier-line\""), std::string::npos) << id;
        std::vector<Box> labels, dots;
        std::set<std::string> labelled;
        const std::regex text("<text class=\"point-label\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>([^<]*)</text>");
        for (auto m = std::sregex_iterator(svg.begin(), svg.end(), text); m != std::sregex_iterator(); ++m) {
            const double x = std::stod((*m)[1]), y = std::stod((*m)[2]);
            // The box reaches 10 px above the text baseline y and 3 px below it.
            labels.push_back({x, y - 10, x + 7.0 * static_cast<double>((*m)[3].length()), y + 3});
            std::stringstream names((*m)[3]);
            // One label may name several rows, comma-separated, each as "#" followed by its index.
            for (std::string n; std::getline(names, n, ',');) labelled.insert(n);
        }
        std::map<std::size_t, bool> red;
        // Points have radius 4, checked as 10 px squares, so a label must keep a 1 px margin.
        const std::regex circle("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"4\" fill=\"([^\"]+)\" data-index=\"([0-9]+)\"");
        for (auto m = std::sregex_iterator(svg.begin(), svg.end(), circle); m != std::sregex_iterator(); ++m) {
            const double x = std::stod((*m)[1]), y = std::stod((*m)[2]);
            dots.push_back({x - 5, y - 5, x + 5, y + 5});
            // The red fill marks a frontier point; its data-index ties it to a row.
            red[std::stoul((*m)[4])] = (*m)[3] == "#c62828";
        }
        const json& rows = doc.at("rows");
        // One dot per row, frontier or not.
        ASSERT_EQ(dots.size(), rows.size()) << id;
        for (const json& r : rows) {
            // Every frontier row must appear in some label; other rows may go unlabelled.
            EXPECT_TRUE(!r.at(flag).get<bool>() || labelled.count("#" + r.at("index").dump())) << id << " " << r.at("index");
            EXPECT_EQ(red.at(r.at("index").get<std::size_t>()), r.at(flag).get<bool>()) << id << " " << r.at("index");
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(meet(labels[i], labels[j])) << id << " " << i << " " << j;
            for (const Box& d : dots) EXPECT_FALSE(meet(labels[i], d)) << id << " " << i;
        }
    }
}

TEST(Advice, TheFrontierIsWhatNoOtherRowBeatsOnBoth) {
    // Hand cases: a tie on both figures keeps both; better on one and equal on the other beats.
    struct Case {
        std::vector<double> up, down;
        std::vector<bool> frontier;
    };
    // Second case: equal up and a lower down beats the first row. Fourth case: the first row is
    // better on both figures and beats the rest. An empty input gives an empty frontier.
    const Case cases[] = {
        {{0.5, 0.5}, {10, 10}, {true, true}},
        {{0.5, 0.5}, {10, 9}, {false, true}},
        {{0.4, 0.5, 0.6}, {1, 2, 3}, {true, true, true}},
        {{0.6, 0.5, 0.4}, {1, 2, 3}, {true, false, false}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pareto(c.up, c.down), c.frontier);
    // And on a real grid, for both frontiers.
    const json doc = advise_document(small_grid());
    const json& rows = doc.at("rows");
    // The sign turns each figure into lower-is-better: net_mean is negated into a cost, while
    // worst_chance is used as it is.
    for (const auto& [flag, key, sign] :
         {std::tuple{"frontier_cost", "net_mean", -1.0}, std::tuple{"frontier_worst", "worst_chance", 1.0}}) {
        bool any = false;
        for (const json& a : rows) {
            bool beaten = false;
            for (const json& b : rows) {
                const double ga = a.at("goal_chance").get<double>(), gb = b.at("goal_chance").get<double>();
                const double da = sign * a.at(key).get<double>(), db = sign * b.at(key).get<double>();
                // b beats a when it is at least as good on both figures and strictly better on
                // one; a row never beats itself.
                beaten = beaten || (gb >= ga && db <= da && (gb > ga || db < da));
            }
            EXPECT_EQ(a.at(flag).get<bool>(), !beaten) << flag << " " << a.at("index");
            any = any || !beaten;
        }
        // Any non-empty set has at least one unbeaten row.
        EXPECT_TRUE(any);
    }
}

TEST(Advice, ShardsMergedAreTheSingleProcess) {
    AdviseTexts t = small_grid();
    t.run.threads = "1";
    json whole = advise_document(t);
    std::vector<MergePart> parts;
    // Shards are given out of order, so the merge must place rows by shard, not by arrival.
    for (const char* s : {"3/3", "1/3", "2/3"}) {
        AdviseTexts part = t;
        part.run.shard = s;
        parts.push_back({s, advise_document(part)});
    }
    json merged = merge_advice(parts);
    // Timing differs between runs, so it is dropped before the comparison.
    whole.erase("timing");
    merged.erase("timing");
    EXPECT_EQ(merged, whole);
    // A shard that was tampered with is refused, naming the file.
    struct Tamper {
        const char* what;
        std::function<void(json&)> change;
    };
    const Tamper tampered[] = {
        {"another combination", [](json& d) { d["rows"][0]["base_unit"] = 7; }},
        {"no chance", [](json& d) { d["rows"][0]["goal_chance"] = 1.5; }},
        {"no chance", [](json& d) { d["rows"][0]["exits"]["max loss"] = -0.1; }},
        {"malformed", [](json& d) { d["rows"][0].erase("outcomes"); }},
        {"no number", [](json& d) { d["rows"][0]["net_mean"] = "a lot"; }},
        {"other settings", [](json& d) { d["settings"]["balance"] = 5; }},
        {"rows where", [](json& d) { d["rows"].erase(0); }},
    };
    for (const Tamper& tamper : tampered) {
        std::vector<MergePart> bad = parts;
        // parts[1] is shard "1/3", which the error message must name.
        tamper.change(bad[1].doc);
        try {
            merge_advice(bad);
            ADD_FAILURE() << tamper.what << " was merged";
        } catch (const BadInput& e) {
            EXPECT_NE(std::string(e.what()).find(tamper.what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("1/3"), std::string::npos) << e.what();
        }
    }
    // A shard given twice, or one missing, is refused by name.
    std::vector<MergePart> twice = parts;
    // "1/3" now appears twice and "2/3" is gone.
    twice[2] = parts[1];
    EXPECT_THROW(merge_advice(twice), BadInput);
    // Only "3/3" and "1/3" remain, so the rows do not cover the grid.
    parts.pop_back();
    try {
        merge_advice(parts);
        ADD_FAILURE() << "a missing shard was merged";
    } catch (const BadInput& e) {
        EXPECT_NE(std::string(e.what()).find("cover"), std::string::npos) << e.what();
    }
}

TEST(Advice, BadGridsAreRefusedWithTheValueNamed) {
    struct Case {
        std::string option, value, named;
    };
    const auto set = [](AdviseTexts& t, const std::string& option, const std::string& value) {
        if (option == "--base-units") t.base_units = value;
        if (option == "--goal") t.run.goal = value;
        if (option == "--max-loss") t.run.max_loss = value;
        if (option == "--progression") t.run.progression = value;
        if (option == "--wait") t.run.wait = value;
        if (option == "--mode") t.run.mode = value;
        if (option == "--sessions") t.run.sessions = value;
    };
    // '2.0' counts as a duplicate of '2', so values are compared after parsing. A progression list
    // separates progressions with '/'.
    const Case cases[] = {
        {"--base-units", "1,2,1", "'1' is given twice"},
        {"--base-units", "2,2.0", "'2.0' is given twice"},
        {"--base-units", "1,-1", "-1"},
        {"--base-units", ",", "holds no value"},
        {"--base-units", "", "holds no value"},
        {"--goal", "10,0", "--goal: 0"},
        {"--goal", "", "--goal: '' holds no value"},
        {"--max-loss", "20,abc", "abc"},
        {"--progression", "1,2/1,2", "'1,2' is given twice"},
        {"--progression", "1,0", "--progression"},
        {"--wait", "0,-2", "--wait: '-2'"},
        {"--mode", "new,sideways", "'sideways'"},
        {"--mode", "old,old", "'old' is given twice"},
        {"--sessions", "0", "--sessions: '0'"},
        {"--goal",
         "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,"
         "37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,"
         "71,72,73,74,75,76,77,78,79,80,81,82,83,84,85,86,87,88,89,90,91,92,93,94,95,96,97,98,99,100,101,102,103,"
         "104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120,121,122,123,124,125,126,127,128,"
         "129,130,131,132,133,134,135,136,137,138,139,140,141,142,143,144,145,146,147,148,149,150,151,152,153,"
         "154,155,156,157,158,159,160,161,162,163,164,165,166,167,168,169,170,171,172,173,174,175,176,177,178,"
         "179,180,181,182,183,184,185,186,187,188,189,190,191,192,193,194,195,196,197,198,199,200,201,202,203,"
         "204,205,206,207,208,209,210,211,212,213,214,215,216,217,218,219,220,221,222,223,224,225,226,227,228,"
         "229,230,231,232,233,234,235,236,237,238,239,240,241,242,243,244,245,246,247,248,249,250,251",
         "more than 10000"},
    };
    // With the ten base units and two waits set below, 251 goals give 251 × 10 × 2 × 2 progression
    // rows = 10040 combinations, just past the limit; 250 would be exactly 10000.
    for (const Case& c : cases) {
        AdviseTexts t = small_grid();
        t.base_units = "0.1,0.2,0.5,1,2,5,10,25,50,100";
        t.run.wait = "0,1";
        set(t, c.option, c.value);
        try {
            advice_grid(t);
            ADD_FAILURE() << c.value << " was taken";
        } catch (const BadInput& e) {
            // Each refusal must quote the offending option or value.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.value << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
