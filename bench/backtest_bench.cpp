// zarn-backtest's speed: spins per second per thread of whole sessions on the native table, in the new
// mode, the old mode and waiting with six-line dummies; beside the generator alone drawing as many
// numbers (the limit), the same kind of session played by the extension module on the simulated host
// (the interpreter-driven path), and two threads beside one. Prints figures; never fails.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backtest/runner.h"

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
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
    RunConfig c;
    c.table.chips = {Money::real(0.1), Money::real(0.2), Money::real(0.5), Money::integer(1), Money::integer(2),
                     Money::integer(5), Money::integer(10), Money::integer(25), Money::integer(100), Money::integer(500)};
    c.table.maxima = {Money::integer(100), Money::integer(200), Money::integer(300), Money::integer(400),
                      Money::integer(600), Money::integer(1500), Money::integer(3000)};
    const std::string w = which;
    if (w == "old") c.params.allow_intersection = true;
    if (w == "wait") {
        c.params.wait_n = 2;
        c.params.dummy_every = 3;
        c.params.dummy_type = session::DummyType::SixDs;
    }
    const std::string problem = c.prepare();
    if (!problem.empty()) {
        std::cerr << problem << "\n";
        std::exit(1);
    }
    return c;
}

// The best of three runs, each figure on its own: other work on the machine only ever adds time.
Figure play(const RunConfig& c, std::int64_t sessions, unsigned threads) {
    RunOptions o;
    o.threads = threads;
    Figure best;
    for (int run = 0; run < 3; ++run) {
        const double w0 = wall_now(), c0 = cpu_now();
        const RunOutput out = run_sessions(c, 0, sessions, o);
        const Figure f{sessions, out.tally.spins, wall_now() - w0, cpu_now() - c0};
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

int main(int argc, char** argv) {
    const std::int64_t sessions = argc > 1 ? std::atoll(argv[1]) : 20000;
    std::printf("zarn-backtest benchmark: whole sessions on the native table (default settings, base unit 1, balance "
                "1000, goal 100, max loss 300); best of 3 runs\n");
    std::printf("  %-34s %8s %10s %8s %8s %12s %12s\n", "workload", "sessions", "spins", "wall s", "CPU s",
                "M spins/s CPU", "M/s/thr wall");
    const RunConfig fresh = workload("new"), old = workload("old"), wait = workload("wait");
    const Figure n1 = play(fresh, sessions, 1);
    row("generator alone (limit)", generator(fresh, sessions, n1.spins));
    row("new mode", n1);
    row("old mode", play(old, sessions, 1));
    row("waiting, six-line dummies", play(wait, sessions / 10, 1));  // long sessions: a tenth as many
    const Figure n2 = play(fresh, sessions * 2, 2);
    row("new mode, 2 threads", n2, 2);
    const Figure n1b = play(fresh, sessions * 2, 1);
    row("new mode, 1 thread, same sessions", n1b);
    std::printf("  2 threads / 1 thread (wall): %.2f (target at least 1.8; needs two idle cores)\n",
                rate(n2.spins, n2.wall) / rate(n1b.spins, n1b.wall));
    std::printf("  new mode: %.2f M spins/s per thread on CPU time (target at least 3)\n", rate(n1.spins, n1.cpu) / 1e6);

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
    std::printf("  native / interpreter: %.0f on CPU time, %.0f on wall time (target at least 200)\n",
                rate(n1.spins, n1.cpu) / irate, rate(n1.spins, n1.wall) / irate);
    std::filesystem::remove_all(dir);
    return 0;
}
