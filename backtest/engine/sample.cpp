#include "backtest/engine/sample.h"

#include "backtest/engine/runner.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::backtest {

using nlohmann::json;

json balance_sample(const RunConfig& config, std::int64_t count, std::size_t paths) {
    const std::int64_t n = std::min(count, config.sessions);
    if (n <= 0) return nullptr;
    std::ostringstream trace;
    RunOptions options;
    options.trace = &trace;
    run_sessions(config, 0, n, options);

    // session,spin,result,table_balance,strategy_balance: the table's account after every result.
    std::vector<std::vector<std::int64_t>> balance(static_cast<std::size_t>(n));
    std::istringstream in(trace.str());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
        if (f.size() < 4) continue;
        const auto session = static_cast<std::size_t>(std::stoll(f[0]));
        const auto spin = static_cast<std::size_t>(std::stoll(f[1]));
        const auto cents = parse_amount(f[3]);
        if (session >= balance.size() || !cents) continue;
        auto& b = balance[session];
        if (b.empty()) b.push_back(config.table.opening);
        while (b.size() < spin) b.push_back(b.back());
        const auto c = to_cents(*cents);
        b.push_back(c ? c->cents : b.back());
    }
    std::size_t longest = 1;
    for (auto& b : balance) {
        if (b.empty()) b.push_back(config.table.opening);
        longest = std::max(longest, b.size());
    }
    // At most 600 points along the spins; an ended session keeps its final balance.
    const std::size_t step = (longest + 599) / 600;
    json spins = json::array(), paths_json = json::array();
    static const int kBands[] = {5, 25, 50, 75, 95};
    json bands = json::object();
    for (int q : kBands) bands[std::to_string(q)] = json::array();
    std::vector<std::int64_t> at(static_cast<std::size_t>(n));
    // The last spin always among the points: there every session has ended, so its bands are the
    // quantiles of the final balances.
    std::vector<std::size_t> points;
    for (std::size_t s = 0; s < longest; s += step) points.push_back(s);
    if (points.back() != longest - 1) points.push_back(longest - 1);
    for (const std::size_t s : points) {
        for (std::size_t i = 0; i < balance.size(); ++i) at[i] = balance[i][std::min(s, balance[i].size() - 1)];
        std::sort(at.begin(), at.end());
        spins.push_back(s);
        for (int q : kBands) {
            // As the run's quantiles: the smallest value that q % of the sessions reach or stay below.
            const std::size_t rank = std::max<std::size_t>(1, (static_cast<std::size_t>(q) * at.size() + 99) / 100);
            bands[std::to_string(q)].push_back(at[rank - 1]);
        }
    }
    for (std::size_t i = 0; i < std::min(paths, balance.size()); ++i) {
        json p = json::array();
        for (const std::size_t s : points) p.push_back(balance[i][std::min(s, balance[i].size() - 1)]);
        paths_json.push_back(p);
    }
    return {{"sessions", n}, {"all_sessions", n == config.sessions}, {"spins", spins}, {"bands", bands}, {"paths", paths_json}};
}

}  // namespace zarn::backtest
