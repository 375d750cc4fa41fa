// bench_advise: an advice grid solved exactly, beside what a Monte Carlo sweep of the same grid would
// take for the chance of the goal within +-0.1 pp (95 %) in every row. The sweep's time is measured on
// a sample of sessions per combination and scaled to the sessions each row needs: a run's time grows
// linearly with its sessions. The floor beside both: every solve alone, one after another on one thread.
// Usage: bench_advise [sample sessions] [small|default|thousand].

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "backtest/analyses/exact.h"
#include "backtest/cli/advise.h"
#include "backtest/engine/runner.h"

using namespace zarn::backtest;

namespace {

void bench(const char* label, AdviseTexts t, std::int64_t sample) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    t.run.threads = std::to_string(threads);
    const auto wall = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    const auto cpu = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
    double w0 = wall(), c0 = cpu();
    const nlohmann::json doc = advise_document(t);
    const double exact_wall = wall() - w0, exact_cpu = cpu() - c0;

    // The sweep: each combination played on the plan over all threads, as `sweep` plays it.
    const AdviceGrid grid = advice_grid(t);
    double mc_wall = 0, mc_cpu = 0, needed_total = 0;
    for (std::size_t i = 0; i < grid.configs.size(); ++i) {
        const double p = doc.at("rows").at(i).at("goal_chance").get<double>();
        const double needed = std::max(1.0, std::ceil(kZ95 * kZ95 * p * (1 - p) / (0.001 * 0.001)));
        RunOptions options;
        options.threads = threads;
        w0 = wall(), c0 = cpu();
        run_sessions(grid.configs[i], 0, sample, options);
        const double scale = needed / static_cast<double>(sample);
        mc_wall += (wall() - w0) * scale;
        mc_cpu += (cpu() - c0) * scale;
        needed_total += needed;
    }
    // The floor of the work: every combination's solve alone, one after another on one thread.
    double floor_cpu = 0;
    w0 = wall();
    for (const RunConfig& c : grid.configs) {
        c0 = cpu();
        solve_exact(c);
        floor_cpu += cpu() - c0;
    }
    const double floor_wall = wall() - w0;
    const double solve_wall = doc.at("timing").at("seconds").get<double>();
    const auto n = static_cast<double>(grid.configs.size());
    std::printf("advise grid, %s: %zu combinations on %u threads\n", label, grid.configs.size(), threads);
    std::printf(
        "  exact:                          %10.3f s wall, %10.3f s CPU (%.3f s CPU a combination; 1000 such: %.0f s on %u "
        "threads)\n",
        exact_wall, exact_cpu, exact_cpu / n, exact_cpu / n * 1000 / threads, threads);
    std::printf("  of it the solves %.3f s wall, the host's pick after them %.3f s wall\n", solve_wall, exact_wall - solve_wall);
    std::printf(
        "  the solves alone, one after another on one thread: %10.3f s wall, %10.3f s CPU; advise / solves alone: %.3f of "
        "the CPU time, %.2f times faster in wall time\n",
        floor_wall, floor_cpu, exact_cpu / floor_cpu, floor_wall / exact_wall);
    std::printf(
        "  Monte Carlo sweep for +-0.1 pp: %10.1f s wall, %10.1f s CPU (%.0f sessions in all, scaled from %lld a combination)\n",
        mc_wall, mc_cpu, needed_total, static_cast<long long>(sample));
    std::printf("  exact / Monte Carlo: %.4f of the wall time, %.4f of the CPU time\n", exact_wall / mc_wall, exact_cpu / mc_cpu);
    if (grid.configs.size() >= 1000)
        std::printf("  1000 combinations under a minute on %u threads (wall): %s\n", threads,
                    exact_wall < 60 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t sample = argc > 1 ? std::atoll(argv[1]) : 20000;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&](const char* name) { return only.empty() || only == name; };
    AdviseTexts small;
    small.base_units = "0.5,1,2,5";
    small.run.balance = "100";
    small.run.goal = "10,20";
    small.run.max_loss = "30";
    small.run.mode = "both";
    if (wanted("small"))
        bench("balance 100 (base units 0.5,1,2,5; goals 10,20; max loss 30; flat and 1,2,3,4; both modes)", small, sample);
    // The default money: the kind of grid a player at the default table asks about.
    AdviseTexts standard;
    standard.base_units = "1,2,5";
    standard.run.goal = "50,100,150";
    standard.run.max_loss = "200,300";
    standard.run.mode = "both";
    if (wanted("default"))
        bench("the default money (base units 1,2,5; goals 50,100,150; max losses 200,300; flat and 1,2,3,4; both modes)",
              standard, sample);
    // A thousand combinations about the defaults (balance 1000, goal 100, max loss 300, progression
    // 1,2,3,4): the table's chips from the default base unit up, ten goals, five max losses, both modes.
    AdviseTexts thousand;
    thousand.base_units = "1,2,5,10,25";
    thousand.run.goal = "50,100,150,200,250,300,350,400,450,500";
    thousand.run.max_loss = "100,200,300,400,500";
    thousand.run.mode = "both";
    if (wanted("thousand"))
        bench(
            "a thousand about the defaults (base units 1,2,5,10,25; goals 50 to 500; max losses 100 to 500; flat and 1,2,3,4; "
            "both "
            "modes)",
            thousand, sample / 4);
    return 0;
}
