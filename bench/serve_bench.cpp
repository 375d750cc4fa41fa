// bench_serve: what zarn-backtest serve adds to an exact solve. Beside each question answered the way
// the server answers it (the request's JSON read, the settings checked, the solve, the charts drawn,
// the answer written), the floor measured in the same run: the same solve called directly, as
// `exact --json` calls it. Then the advice panel, solved base unit by base unit in the background and
// merged, beside `advise --json`'s one document of the whole grid on all threads. Medians of CPU time
// (std::clock counts every thread) and of wall time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backtest/cli/advise.h"
#include "backtest/documents/commands.h"
#include "backtest/serve/serve.h"

namespace {

using namespace zarn::backtest;
using nlohmann::json;

double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timed {
    double cpu = 0, wall = 0;
};

template <class F>
Timed timed(int repeats, F&& f) {
    std::vector<double> cpu, wall;
    for (int i = 0; i < repeats; ++i) {
        const double w0 = wall_now(), c0 = cpu_now();
        f();
        cpu.push_back(cpu_now() - c0);
        wall.push_back(wall_now() - w0);
    }
    return {median(cpu), median(wall)};
}

// Each taken in turn, `times` times, so that the machine's load falls on both alike: their medians.
// `before` is called, untimed, before each page.
template <class Before, class Page, class Floor>
std::pair<Timed, Timed> in_turns(int times, Before&& before, Page&& page, Floor&& floor) {
    std::vector<double> page_cpu, page_wall, floor_cpu, floor_wall;
    for (int i = 0; i < times; ++i) {
        before();
        const Timed p = timed(1, page);
        const Timed f = timed(1, floor);
        page_cpu.push_back(p.cpu), page_wall.push_back(p.wall), floor_cpu.push_back(f.cpu), floor_wall.push_back(f.wall);
    }
    return {Timed{median(page_cpu), median(page_wall)}, Timed{median(floor_cpu), median(floor_wall)}};
}

}  // namespace

int main() {
    std::printf("zarn-backtest serve benchmark: one question of the page against the solve alone (medians of 5)\n");
    const struct {
        const char* name;
        json settings;
    } cases[] = {{"default session", json::object()},
                 {"old mode", {{"mode", "old"}}},
                 {"French table, old mode, goal 60", {{"table", "French Roulette Gold"}, {"mode", "old"}, {"goal", "60"}}}};
    for (const auto& c : cases) {
        serve::Desk desk;
        std::int64_t seq = 0;
        bool ok = true;
        const OptionTexts texts = serve::settings_of(c.settings);
        const auto [page, floor] = in_turns(
            5, [] {},
            [&] {
                const std::string body = json{{"page", "bench"}, {"seq", ++seq}, {"settings", c.settings}}.dump();
                ok = ok && serve::exact_request(desk, body).status == 200;
            },
            [&] {
                RunConfig config = run_config(texts);
                const json config_json = prepared(config);
                ok = ok && exact_solved(config, config_json).dump().size() > 0;
            });
        std::printf("  %-34s page %.3f s CPU / %.3f s wall; the solve alone %.3f s CPU / %.3f s wall: %.3f x%s\n", c.name,
                    page.cpu, page.wall, floor.cpu, floor.wall, page.cpu / floor.cpu, ok ? "" : " (FAILED)");
    }
    std::printf("the advice panel against advise's whole grid on all threads (medians of 5)\n");
    const struct {
        const char* name;
        json settings;
    } advised[] = {{"balance 50, goal 5, max loss 25", {{"balance", "50"}, {"goal", "5"}, {"max-loss", "25"}}},
                   {"the same, old mode", {{"balance", "50"}, {"goal", "5"}, {"max-loss", "25"}, {"mode", "old"}}}};
    for (const auto& c : advised) {
        serve::Desk desk;
        serve::Advisor advisor;
        std::int64_t seq = 0;
        bool ok = true;
        const OptionTexts texts = serve::settings_of(c.settings);
        const auto [page, floor] = in_turns(
            5,
            [&] {
                ++seq;
                const std::string body = json{{"page", "bench"}, {"seq", seq}, {"settings", c.settings}}.dump();
                ok = ok && serve::exact_request(desk, body).status == 200;  // the exact solve, outside the timing
            },
            [&] {
                // The advice from its start, as the page sees it.
                ok = ok &&
                     advisor.start("bench", seq, texts, std::make_shared<std::atomic<bool>>(false)).at("state") == "solving";
                for (;;) {
                    const auto state = advisor.state("bench", seq);
                    if (!state || state->at("state") != "solving") {
                        ok = ok && state && state->at("state") == "done";
                        break;
                    }
                    // Not a spin: the poll's own CPU would count against the panel.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            [&] { ok = ok && !advise_document(serve::advice_texts(texts)).at("rows").empty(); });
        std::printf("  %-34s panel %.3f s CPU / %.3f s wall; advise %.3f s CPU / %.3f s wall: %.2f x wall%s\n", c.name, page.cpu,
                    page.wall, floor.cpu, floor.wall, page.wall / floor.wall, ok ? "" : " (FAILED)");
    }
    return 0;
}
