// zarn-backtest's speed: spins per second per thread of whole sessions on the native table, in the new
// mode, the old mode and waiting with six-line dummies; beside the generator alone drawing as many
// numbers (the limit), the floor kernel, a numpy Monte Carlo of the same plan (where numpy is
// installed), the same kind of session played by the extension module on the simulated host (the
// interpreter-driven path), two threads beside one, and sweeps on one thread and on all, each in a
// process of its own so that its peak memory is its own. Prints figures; never fails.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "backtest/analyses/exact.h"
#include "backtest/analyses/series.h"
#include "backtest/engine/plan.h"
#include "backtest/engine/runner.h"
#include "backtest/engine/settings.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/resource.h>
#endif

namespace {

using namespace zarn;
using namespace zarn::backtest;

double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// CPU time of the whole process: on a machine shared with other work, the figure wall time cannot give.
double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Figure {
    std::int64_t sessions = 0, spins = 0;
    double wall = 0, cpu = 0;
};

RunConfig workload(const char* which) {
    RunConfig c = run_config(OptionTexts{});
    c.table.chips = {Money::real(0.1),  Money::real(0.2),   Money::real(0.5),   Money::integer(1),   Money::integer(2),
                     Money::integer(5), Money::integer(10), Money::integer(25), Money::integer(100), Money::integer(500)};
    c.table.maxima = {Money::integer(100), Money::integer(200),  Money::integer(300), Money::integer(400),
                      Money::integer(600), Money::integer(1500), Money::integer(3000)};
    const std::string w = which;
    if (w == "old") c.params.allow_intersection = true;
    if (w == "wait") {
        c.params.wait_n = 2;
        c.params.dummy_every = 3;
        c.params.dummy_type = session::DummyKind::SixDs;
    }
    const std::string problem = c.prepare();
    if (!problem.empty()) {
        std::cerr << problem << "\n";
        std::exit(1);
    }
    return c;
}

// The best of three runs, each figure on its own: other work on the machine only ever adds time.
Figure play(const RunConfig& c, std::int64_t sessions, unsigned threads, Engine engine = Engine::Fast, Tally* tally = nullptr) {
    RunOptions o;
    o.threads = threads;
    o.engine = engine;
    Figure best;
    for (int run = 0; run < 3; ++run) {
        const double w0 = wall_now(), c0 = cpu_now();
        RunOutput out = run_sessions(c, 0, sessions, o);
        const Figure f{sessions, out.tally.spins, wall_now() - w0, cpu_now() - c0};
        if (tally) *tally = std::move(out.tally);
        if (run == 0 || f.wall < best.wall) best.wall = f.wall;
        if (run == 0 || f.cpu < best.cpu) best.cpu = f.cpu;
        best.sessions = f.sessions;
        best.spins = f.spins;
    }
    return best;
}

// The generator alone, drawing what the sessions drew: each session's stream, as many numbers.
Figure generator(const RunConfig& c, std::int64_t sessions, std::int64_t draws) {
    const double w0 = wall_now(), c0 = cpu_now();
    std::uint64_t sink = 0;
    const std::int64_t per = draws / sessions;
    for (std::int64_t s = 0; s < sessions; ++s) {
        pcg32 rng = session_generator(c.seed, static_cast<std::uint64_t>(s));
        for (std::int64_t k = 0; k < per; ++k) sink += static_cast<std::uint64_t>(draw_0_36(rng));
    }
    Figure f{sessions, per * sessions, wall_now() - w0, cpu_now() - c0};
    if (sink == 42) std::cout << "";
    return f;
}

struct Floor {
    Figure figure;
    std::array<std::int64_t, 5> outcomes{};
    std::int64_t net_sum = 0;
};

Floor floor_kernel(const RunConfig& c, const RunPlan& plan, std::int64_t from, std::int64_t to) {
    const double w0 = wall_now(), c0 = cpu_now();
    Floor f;
    std::vector<std::int64_t> nets(1 << 16, 0), drawdowns(1 << 16, 0), spins_seen(c.max_spins + 1, 0);
    const std::int64_t offset = 1 << 15;
    for (std::int64_t s = from; s < to; ++s) {
        pcg32 rng = session_generator(c.seed, static_cast<std::uint64_t>(s));
        int last = -1;
        for (std::int64_t k = 0; k < plan.dealt_before; ++k) last = draw_0_36(rng);
        std::int32_t e = plan.start[static_cast<std::size_t>(last + 1)];
        Cents cents = plan.opening, peak = cents, drawdown = 0;
        std::int64_t spins = 0;
        for (; spins < c.max_spins;) {
            const PlanEntry& entry = plan.entries[static_cast<std::size_t>(e)];
            if (entry.real && (cents < entry.stop_below || cents >= plan.goal_at || entry.table_limit)) break;
            const PlanMove& m = entry.moves[static_cast<std::size_t>(draw_0_36(rng))];
            cents += m.strategy;
            ++spins;
            peak = std::max(peak, cents);
            drawdown = std::max(drawdown, peak - cents);
            e = m.next;
            if (cents < plan.loss_below || cents >= plan.goal_at) break;
        }
        const Cents net = cents - plan.opening;
        f.net_sum += net;
        ++nets[static_cast<std::size_t>(std::clamp<Cents>(net / 100 + offset, 0, (1 << 16) - 1))];
        ++drawdowns[static_cast<std::size_t>(std::clamp<Cents>(drawdown / 100, 0, (1 << 16) - 1))];
        ++spins_seen[static_cast<std::size_t>(spins)];
        const int outcome = spins >= c.max_spins && cents >= plan.loss_below && cents < plan.goal_at ? 4
                            : cents >= plan.goal_at                                                  ? 0
                            : cents < plan.loss_below                                                ? 1
                            : cents == plan.opening                                                  ? 2
                                                                                                     : 3;
        ++f.outcomes[static_cast<std::size_t>(outcome)];
        f.figure.spins += spins;
    }
    f.figure.sessions = to - from;
    f.figure.wall = wall_now() - w0;
    f.figure.cpu = cpu_now() - c0;
    return f;
}

RunPlan plan_of(const RunConfig& c) {
    auto compiled = compile_plan(c);
    if (auto* plan = std::get_if<RunPlan>(&compiled)) return std::move(*plan);
    std::cerr << "no plan: " << std::get<std::string>(compiled) << "\n";
    std::exit(1);
}

double rate(std::int64_t spins, double seconds) { return seconds > 0 ? static_cast<double>(spins) / seconds : 0.0; }

void row(const char* name, const Figure& f, unsigned threads = 1) {
    std::printf("  %-34s %8lld %10lld %8.2f %8.2f %12.2f %12.2f\n", name, static_cast<long long>(f.sessions),
                static_cast<long long>(f.spins), f.wall, f.cpu, rate(f.spins, f.cpu) / 1e6,
                rate(f.spins, f.wall) / threads / 1e6);
}

// One session played by the module on the simulated host over a replay of this session's wheel: its
// spins and the session's own real time as the host measured it (interpreter start-up left out).
std::optional<std::pair<std::int64_t, double>> interpreter_session(const RunConfig& c, std::int64_t session,
                                                                   const std::filesystem::path& dir) {
    const auto file = dir / ("results-" + std::to_string(session) + ".txt");
    {
        std::ofstream out(file);
        out << "# history: 10\n";
        pcg32 rng = session_generator(c.seed, static_cast<std::uint64_t>(session));
        for (int k = 0; k < 10 + 20000; ++k) out << draw_0_36(rng) << "\n";
    }
    const std::string command = std::string("\"") + ZARN_PYTHON + "\" -m simhost --quiet --no-graph --max-spins 0 --results \"" +
                                file.string() + "\" --output \"" + (dir / "sim").string() + "\"";
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(ZARN_SOURCE_DIR);
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    if (p) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        pclose(p);
    }
    std::filesystem::current_path(here);
    std::smatch spins, real;
    if (!std::regex_search(text, spins, std::regex("Spins dealt: (\\d+)")) ||
        !std::regex_search(text, real, std::regex("real time: ([0-9.]+) s")))
        return std::nullopt;
    return std::make_pair(std::stoll(spins[1]), std::stod(real[1]));
}

}  // namespace

constexpr std::int64_t kInterpreted = 10;

// The process's peak resident memory so far, in KB (0 where it cannot be read).
long peak_rss_kb() {
#ifdef _WIN32
    return 0;
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#endif
}

double ns_per_spin(const Figure& f) { return f.spins ? f.cpu * 1e9 / static_cast<double>(f.spins) : 0.0; }

// The floor beside the plan's sessions of the same work; its counts must be zarn-backtest's.
double against_floor(const char* name, const RunConfig& c, std::int64_t sessions) {
    const RunPlan plan = plan_of(c);
    Tally tally;
    const Figure fast = play(c, sessions, 1, Engine::Fast, &tally);
    Floor best = floor_kernel(c, plan, 0, sessions);
    for (int run = 0; run < 2; ++run) {
        const Floor again = floor_kernel(c, plan, 0, sessions);
        best.figure.cpu = std::min(best.figure.cpu, again.figure.cpu);
    }
    const bool same = best.figure.spins == tally.spins && best.net_sum == static_cast<std::int64_t>(tally.net_sum.to_double()) &&
                      best.outcomes == tally.outcomes;
    std::printf("  %-28s floor %6.2f ns/spin, zarn-backtest %6.2f ns/spin: %.2f x the floor (target at most 1.5); counts %s\n",
                name, ns_per_spin(best.figure), ns_per_spin(fast), ns_per_spin(fast) / ns_per_spin(best.figure),
                same ? "equal" : "DIFFER");
    return ns_per_spin(fast);
}

// A command's standard output.
std::string output_of(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    if (!p) return text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
    return text;
}

// The plan's tables as the numpy script reads them: the header, the start entries, each entry's exit
// window before its bet, and each move's next entry and change of the balance.
void write_tables(const RunConfig& c, const RunPlan& plan, const std::filesystem::path& file) {
    std::vector<std::int64_t> d = {static_cast<std::int64_t>(plan.entries.size()),
                                   plan.dealt_before,
                                   plan.opening,
                                   plan.goal_at,
                                   plan.loss_below,
                                   c.max_spins};
    for (std::int32_t s : plan.start) d.push_back(s);
    for (const PlanEntry& e : plan.entries) d.push_back(e.real ? e.stop_below : std::numeric_limits<Cents>::min());
    for (const PlanEntry& e : plan.entries)
        d.push_back(!e.real         ? std::numeric_limits<Cents>::max()
                    : e.table_limit ? std::numeric_limits<Cents>::min()
                                    : plan.goal_at);
    for (const PlanEntry& e : plan.entries)
        for (const PlanMove& m : e.moves) d.push_back(m.next);
    for (const PlanEntry& e : plan.entries)
        for (const PlanMove& m : e.moves) d.push_back(m.strategy);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * sizeof d[0]));
}

// The numpy Monte Carlo of the same plan beside zarn-backtest's CPU time per spin, where an interpreter
// with numpy is found.
void against_numpy(const RunConfig& c, std::int64_t sessions, double plan_ns) {
    const auto file = std::filesystem::temp_directory_path() / "zarn-backtest-bench-tables.bin";
    write_tables(c, plan_of(c), file);
    const std::string script = std::string(ZARN_SOURCE_DIR) + "/bench/plan_numpy.py";
    for (const std::string& python : {std::string(ZARN_PYTHON), std::string("python3"), std::string("/usr/bin/python3")}) {
        if (output_of("\"" + python + "\" -c \"import numpy\" 2>&1").find("Error") != std::string::npos) continue;
        double best = 0;
        std::int64_t spins = 0;
        for (int run = 0; run < 3; ++run) {
            const std::string text = output_of("\"" + python + "\" \"" + script + "\" \"" + file.string() + "\" " +
                                               std::to_string(sessions) + " " + std::to_string(c.seed));
            std::smatch m;
            if (!std::regex_search(text, m, std::regex("spins (\\d+) cpu ([0-9.]+)"))) break;
            spins = std::stoll(m[1]);
            const double cpu = std::stod(m[2]);
            if (run == 0 || cpu < best) best = cpu;
        }
        std::filesystem::remove(file);
        if (spins == 0) break;
        const double ns = best * 1e9 / static_cast<double>(spins);
        std::printf(
            "  numpy Monte Carlo of the same plan (%s): %lld spins, %.2f ns/spin CPU: %.1f x zarn-backtest's %.2f "
            "(target at least 6)\n",
            python.c_str(), static_cast<long long>(spins), ns, ns / plan_ns, plan_ns);
        return;
    }
    std::filesystem::remove(file);
    std::printf("  numpy Monte Carlo: no interpreter with numpy found (apt-get install python3-numpy)\n");
}

// A sweep's combinations: base unit x max loss x goal (1000), times ten opening balances for 10000.
std::vector<RunConfig> sweep_configs(const RunConfig& base, int combinations, std::int64_t sessions) {
    std::vector<RunConfig> configs;
    for (int w = 0; w < combinations / 1000; ++w)
        for (int b = 1; b <= 10; ++b)
            for (int l = 1; l <= 10; ++l)
                for (int g = 1; g <= 10; ++g) {
                    RunConfig c = base;
                    c.base_unit = Money::real(0.5 * b);
                    c.max_loss = Money::integer(100 * l);
                    c.goal = Money::integer(50 * g);
                    c.balance = Money::integer(1000 + 100 * w);
                    c.sessions = sessions;
                    if (!c.prepare().empty()) std::exit(1);
                    configs.push_back(c);
                }
    return configs;
}

// Child mode: one sweep, its CPU and wall time and spins on standard output.
int sweep_child(int combinations, std::int64_t sessions, unsigned threads) {
    const auto configs = sweep_configs(workload("new"), combinations, sessions);
    RunOptions o;
    o.threads = threads;
    const double w0 = wall_now(), c0 = cpu_now();
    const auto outs = run_configs(configs, 0, sessions, o, nullptr);
    std::int64_t spins = 0;
    for (const auto& out : outs) spins += out.tally.spins;
    std::printf("cpu %.6f wall %.6f spins %lld\n", cpu_now() - c0, wall_now() - w0, static_cast<long long>(spins));
    return 0;
}

struct SweepFigure {
    double cpu = 0, wall = 0, peak_mb = 0;
    std::int64_t spins = 0;
};

// A sweep in a process of its own: its peak memory is the largest of any child's so far, so the
// smaller sweeps go first.
std::optional<SweepFigure> sweep_process(const char* self, int combinations, std::int64_t sessions, unsigned threads) {
    const std::string text = output_of("\"" + std::string(self) + "\" --sweep " + std::to_string(combinations) + " " +
                                       std::to_string(sessions) + " " + std::to_string(threads));
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("cpu ([0-9.]+) wall ([0-9.]+) spins (\\d+)"))) return std::nullopt;
    SweepFigure f{std::stod(m[1]), std::stod(m[2]), 0, std::stoll(m[3])};
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    f.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
    return f;
}

// The sweep on one thread and on `threads`, in `pairs` interleaved pairs of processes: on a shared
// machine each pair meets about the same load, so the median of the pairs' ratios is the figure.
constexpr int kSweepPairs = 5;  // single pairs spread by a third on a shared machine

struct SweepPairs {
    std::vector<SweepFigure> one, many;
    std::vector<double> ratios;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The pair whose CPU is the median of its kind: its wall time and spins go with it.
SweepFigure median_figure(std::vector<SweepFigure> v) {
    std::sort(v.begin(), v.end(), [](const SweepFigure& a, const SweepFigure& b) { return a.cpu < b.cpu; });
    return v[v.size() / 2];
}

std::optional<SweepPairs> sweep_pairs(const char* self, int combinations, std::int64_t sessions, unsigned threads, int pairs) {
    SweepPairs p;
    for (int i = 0; i < pairs; ++i) {
        const auto one = sweep_process(self, combinations, sessions, 1),
                   many = sweep_process(self, combinations, sessions, threads);
        if (!one || !many) return std::nullopt;
        p.one.push_back(*one);
        p.many.push_back(*many);
        p.ratios.push_back(many->cpu / one->cpu);
    }
    return p;
}

// `n` one-thread sweeps at once, each in a process of its own: what `n` busy cores of this machine
// charge the same work when no threads share anything. The median process's CPU.
std::optional<double> side_by_side(const char* self, int combinations, std::int64_t sessions, unsigned n) {
    std::vector<FILE*> children;
    const std::string command = "\"" + std::string(self) + "\" --sweep " + std::to_string(combinations) + " " +
                                std::to_string(sessions) + " 1";
    for (unsigned i = 0; i < n; ++i)
        if (FILE* c = popen(command.c_str(), "r")) children.push_back(c);
    std::vector<double> cpu;
    for (FILE* c : children) {
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, c)) text += buf;
        pclose(c);
        std::smatch m;
        if (std::regex_search(text, m, std::regex("cpu ([0-9.]+) wall"))) cpu.push_back(std::stod(m[1]));
    }
    if (cpu.size() != n) return std::nullopt;
    return median(cpu);
}

// The whole `zarn-backtest sweep` of sweep_configs' 1000 combinations, its JSON, CSV and page written,
// in a process of its own (after the smaller sweeps, so that the children's peak is its own).
std::optional<SweepFigure> command_process(std::int64_t sessions, unsigned threads) {
#if defined(ZARN_BACKTEST) && !defined(_WIN32)
    const auto dir = std::filesystem::temp_directory_path() / "zarn-backtest-bench-sweep";
    std::filesystem::create_directories(dir);
    std::string base_units, losses, goals;
    for (int k = 1; k <= 10; ++k) {
        const std::string comma = k > 1 ? "," : "";
        base_units += comma + Money::real(0.5 * k).str();
        losses += comma + std::to_string(100 * k);
        goals += comma + std::to_string(50 * k);
    }
    const std::string out = (dir / "sweep").string();
    const std::string command = std::string("\"") + ZARN_BACKTEST + "\" sweep --quiet --base-unit " + base_units +
                                " --max-loss " + losses + " --goal " + goals + " --sessions " + std::to_string(sessions) +
                                " --threads " + std::to_string(threads) + " --json \"" + out + ".json\" --csv \"" + out +
                                ".csv\" --html \"" + out + ".html\" > /dev/null";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const double w0 = wall_now();
    const int status = std::system(command.c_str());
    const double wall = wall_now() - w0;
    getrusage(RUSAGE_CHILDREN, &after);
    std::filesystem::remove_all(dir);
    if (status != 0) return std::nullopt;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    SweepFigure f;
    f.cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    f.wall = wall;
    f.peak_mb = static_cast<double>(after.ru_maxrss) / 1024.0;
    return f;
#else
    (void)sessions;
    (void)threads;
    return std::nullopt;
#endif
}

void exact_figures(const RunConfig& fresh, const RunConfig& old, const RunConfig& wait) {
    // Exact odds: the solve's CPU time and memory (against the estimate it refuses by) beside a Monte
    // Carlo run of the same session timed here, one thread on the plan, and the sessions such a run
    // needs for the share won to +/- 0.1 percentage point. The waiting sessions are solved with a cap
    // of 100000 spins, where it does not bind (at the default 10000 about 7e-6 of the six-line
    // sessions reach it, so exact follows them spin by spin there).
    RunConfig black = wait;
    black.params.dummy_type = session::DummyKind::Black;
    RunConfig six = wait;
    six.max_spins = black.max_spins = 100000;
    struct Case {
        const char* name;
        const RunConfig* config;
        std::int64_t sessions;
        const char* target;
    };
    const Case cases[] = {{"new mode (default workload)", &fresh, 1000000, "0.1 s"},
                          {"old mode", &old, 1000000, "-"},
                          {"waiting, six-line dummies", &six, 100000, "5 s, 300 MB"},
                          {"waiting, black dummies", &black, 100000, "10 s"}};
    for (const Case& k : cases) {
        const long rss_before = peak_rss_kb();
        const double w0 = wall_now(), c0 = cpu_now();
        const auto solved = solve_exact(*k.config);
        const double wall = wall_now() - w0, cpu = cpu_now() - c0;
        const long rss_after = peak_rss_kb();
        const auto* r = std::get_if<ExactResult>(&solved);
        if (!r) {
            std::printf("  exact, %s: %s\n", k.name, std::get<std::string>(solved).c_str());
            continue;
        }
        Tally tally;
        const Figure mc = play(*k.config, k.sessions, 1, Engine::Fast, &tally);
        const double p = r->outcomes[0];
        const double won = static_cast<double>(tally.outcomes[0]) / static_cast<double>(k.sessions);
        const double half = kZ95 * std::sqrt(won * (1 - won) / static_cast<double>(k.sessions));
        const double needed = kZ95 * kZ95 * p * (1 - p) / (0.001 * 0.001);
        std::printf(
            "  exact, %-28s %lld states, %lld iterations: %.3f s CPU (%.3f wall), peak memory %ld MB "
            "(%ld before; estimate %.0f MB); won %.4f %% (error bound %.1e); target %s\n",
            k.name, static_cast<long long>(r->states), static_cast<long long>(r->iterations), cpu, wall, rss_after / 1024,
            rss_before / 1024, r->estimated_bytes / 1e6, 100 * p, r->unabsorbed, k.target);
        std::printf(
            "         Monte Carlo, same session: %lld sessions in %.3f s CPU: won %.2f %% [%.2f, %.2f]; "
            "+/-0.1 pp needs %.0f sessions, %.1f s CPU at that speed\n",
            static_cast<long long>(k.sessions), mc.cpu, 100 * won, 100 * (won - half), 100 * (won + half), needed,
            mc.cpu * needed / static_cast<double>(k.sessions));
    }
}

// Series of 20 sessions on one bankroll beside a run of as many sessions, beside each session played as
// a run of one session on the plan moved to its balance (as series were played before one layout of the
// plan served them all), and beside every session of a few series worked out afresh on its own plan.
void series_figures(const RunConfig& fresh) {
    constexpr std::int64_t kLength = 20, kSeries = 2000, kAlone = 12, kOneRun = 200;
    SeriesOptions so;
    so.engine = Engine::Fast;
    double wall = 0, cpu = 0;
    SeriesOutput series;
    for (int run = 0; run < 3; ++run) {
        const double w0 = wall_now(), c0 = cpu_now();
        series = run_series(fresh, kLength, 0, kSeries, so);
        const double w = wall_now() - w0, c = cpu_now() - c0;
        wall = run == 0 ? w : std::min(wall, w);
        cpu = run == 0 ? c : std::min(cpu, c);
    }
    const Figure as_run = play(fresh, series.sessions.sessions, 1);
    // Every session a run of one session: on the plan moved to its balance, else on a plan of its own.
    const auto one_by_one = [&](std::int64_t count, bool moved) {
        const double c0 = cpu_now();
        std::int64_t sessions = 0;
        RunPlan plan = std::get<RunPlan>(compile_plan(fresh));
        for (std::int64_t i = 0; i < count; ++i) {
            RunConfig c = fresh;
            Cents bankroll = c.table.opening;
            for (std::int64_t k = 0; k < kLength && can_fund(bankroll, to_cents(c.max_loss)->cents); ++k, ++sessions) {
                c.balance = opening_money(bankroll);
                if (!c.prepare().empty()) break;
                RunOptions one;
                one.rows = true;
                if (moved && !rebase_plan(plan, c)) one.plan = std::make_shared<const RunPlan>(plan);
                bankroll = run_sessions(c, i * kLength + k, i * kLength + k + 1, one).rows.at(0).table_balance;
            }
        }
        return sessions > 0 ? 1e6 * (cpu_now() - c0) / static_cast<double>(sessions) : 0.0;
    };
    const double moved_us = one_by_one(kOneRun, true), alone_us = one_by_one(kAlone, false);
    std::printf(
        "  series: %lld series of %lld sessions (%lld sessions, %lld spins) in %.3f s wall / %.3f s CPU on 1 "
        "thread, %.2f us CPU a session; the same count of sessions as a run %.3f s CPU (%.2f us a session): %.2f x; "
        "each session a run of one on the moved plan, as before: %.1f us CPU a session; each session on its "
        "own new plan: %.0f us\n",
        static_cast<long long>(kSeries), static_cast<long long>(kLength), static_cast<long long>(series.sessions.sessions),
        static_cast<long long>(series.sessions.spins), wall, cpu, 1e6 * cpu / static_cast<double>(series.sessions.sessions),
        as_run.cpu, 1e6 * as_run.cpu / static_cast<double>(as_run.sessions), cpu / as_run.cpu, moved_us, alone_us);
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--sweep")
        return sweep_child(std::atoi(argv[2]), std::atoll(argv[3]), static_cast<unsigned>(std::atoi(argv[4])));
    const std::int64_t sessions = argc > 1 ? std::max<long long>(1, std::atoll(argv[1])) : 20000;
    std::printf(
        "zarn-backtest benchmark: whole sessions on the native table (default settings, base unit 1, balance "
        "1000, goal 100, max loss 300); best of 3 runs\n");
    std::printf("  %-34s %8s %10s %8s %8s %12s %12s\n", "workload", "sessions", "spins", "wall s", "CPU s", "M spins/s CPU",
                "M/s/thr wall");
    const RunConfig fresh = workload("new"), old = workload("old"), wait = workload("wait");
    // `bench_backtest series`: the series figures alone.
    if (argc > 1 && std::string(argv[1]) == "series") {
        series_figures(fresh);
        return 0;
    }
    // `bench_backtest exact`: the exact solves alone.
    if (argc > 1 && std::string(argv[1]) == "exact") {
        exact_figures(fresh, old, wait);
        return 0;
    }
    const Figure g1 = play(fresh, sessions, 1, Engine::General);
    row("generator alone (limit)", generator(fresh, sessions * 20, g1.spins * 20));
    row("new mode, general engine", g1);
    const Figure n1 = play(fresh, sessions * 20, 1);
    row("new mode, compiled plan", n1);
    const Figure go = play(old, sessions, 1, Engine::General), o1 = play(old, sessions * 20, 1);
    row("old mode, general engine", go);
    row("old mode, compiled plan", o1);
    // Long sessions: a tenth as many.
    const Figure gw = play(wait, sessions / 10, 1, Engine::General), w1 = play(wait, sessions * 2, 1);
    row("waiting, six-line, general engine", gw);
    row("waiting, six-line, compiled plan", w1);
    std::printf(
        "  compiled plan / general engine (CPU time per spin; target at least 20): new %.1f, old %.1f, "
        "waiting %.1f\n",
        ns_per_spin(g1) / ns_per_spin(n1), ns_per_spin(go) / ns_per_spin(o1), ns_per_spin(gw) / ns_per_spin(w1));
    const double plan_ns = against_floor("new mode (default workload)", fresh, sessions * 20);
    against_floor("old mode", old, sessions * 20);
    against_floor("waiting, six-line dummies", wait, sessions * 2);
    against_numpy(fresh, sessions * 20, plan_ns);

    const Figure n2 = play(fresh, sessions * 40, 2);
    row("new mode, 2 threads", n2, 2);
    const Figure n1b = play(fresh, sessions * 40, 1);
    row("new mode, 1 thread, same sessions", n1b);
    std::printf("  2 threads / 1 thread (wall): %.2f (target at least 1.9; needs two idle cores)\n",
                rate(n2.spins, n2.wall) / rate(n1b.spins, n1b.wall));

    // Sweeps of the default workload, on one thread and on all, each in its own process.
    {
        const std::int64_t per = argc > 2 ? std::atoll(argv[2]) : 10000;
        const unsigned all = std::max(1u, std::thread::hardware_concurrency());
        const auto pairs = sweep_pairs(argv[0], 1000, per, all, kSweepPairs);
        std::optional<SweepFigure> one, many;
        if (pairs) {
            one = median_figure(pairs->one);
            many = median_figure(pairs->many);
            std::printf(
                "  sweep of 1000 combinations x %lld sessions (%lld spins), %d interleaved pairs of processes, CPU "
                "on 1 thread / on %u:",
                static_cast<long long>(per), static_cast<long long>(one->spins), kSweepPairs, all);
            for (std::size_t i = 0; i < pairs->ratios.size(); ++i)
                std::printf(" %.2f / %.2f s (%.2f x)", pairs->one[i].cpu, pairs->many[i].cpu, pairs->ratios[i]);
            std::printf(
                "; median %.2f x the CPU of one thread (target at most 1.15)\n"
                "    medians: 1 thread %.2f s CPU, %.2f s wall; %u threads %.2f s CPU, %.2f s wall (%.2f x faster on the "
                "wall), peak %.0f MB of any (target at most 100 MB)\n",
                median(pairs->ratios), one->cpu, one->wall, all, many->cpu, many->wall, one->wall / many->wall, many->peak_mb);
        }
        if (const auto beside = side_by_side(argv[0], 1000, per, all); beside && one && many)
            std::printf(
                "  %u one-thread sweeps of the same at once, each in a process of its own: %.2f s CPU each (median), "
                "%.2f x the one thread alone: what %u busy cores charge with nothing shared; the %u-thread sweep "
                "%.2f x that\n",
                all, *beside, *beside / one->cpu, all, all, many->cpu / *beside);
        if (const auto whole = command_process(per, all); whole && many)
            std::printf(
                "  the whole zarn-backtest sweep of those 1000 x %lld (JSON, CSV and page written) on %u threads: "
                "%.2f s CPU, %.2f s wall, peak %.0f MB (target at most 100 MB), beside %.0f MB for its sessions "
                "alone above\n",
                static_cast<long long>(per), all, whole->cpu, whole->wall, whole->peak_mb, many->peak_mb);
        const auto wide = sweep_process(argv[0], 10000, per / 10, all);
        if (wide)
            std::printf(
                "  sweep of 10000 combinations x %lld sessions (%lld spins) on %u threads: %.2f s CPU, %.2f s wall, "
                "peak %.0f MB (target at most 1 GB)\n",
                static_cast<long long>(per / 10), static_cast<long long>(wide->spins), all, wide->cpu, wide->wall, wide->peak_mb);
        // The floor for the same spins as the one-thread sweep.
        double floor_cpu = 0;
        std::int64_t floor_spins = 0;
        for (const RunConfig& c : sweep_configs(fresh, 1000, per)) {
            const Floor f = floor_kernel(c, plan_of(c), 0, per);
            floor_cpu += f.figure.cpu;
            floor_spins += f.figure.spins;
        }
        if (one)
            std::printf("  the floor for the same sweep: %.2f s CPU (%s): the sweep on 1 thread %.2f x, plans included\n",
                        floor_cpu, floor_spins == one->spins ? "equal spins" : "spins DIFFER", one->cpu / floor_cpu);
    }

    series_figures(fresh);

    exact_figures(fresh, old, wait);

    const auto dir = std::filesystem::temp_directory_path() / "zarn-backtest-bench";
    std::filesystem::create_directories(dir);
    std::int64_t ispins = 0;
    double iseconds = 0;
    for (std::int64_t s = 0; s < kInterpreted; ++s) {
        const auto one = interpreter_session(fresh, s, dir);
        if (!one) {
            std::printf("  interpreter path: the simulated host did not run (is ZARN_Numbers built?)\n");
            return 0;
        }
        ispins += one->first;
        iseconds += one->second;
    }
    const double irate = rate(ispins, iseconds);
    std::printf("  %-34s %8d %10lld %8.2f %8s %12s %12.4f\n", "interpreter path (simulated host)", static_cast<int>(kInterpreted),
                static_cast<long long>(ispins), iseconds, "-", "-", irate / 1e6);
    std::printf("  native / interpreter: %.0f (general engine), %.0f (compiled plan), on CPU time\n",
                rate(g1.spins, g1.cpu) / irate, rate(n1.spins, n1.cpu) / irate);
    std::filesystem::remove_all(dir);
    return 0;
}
