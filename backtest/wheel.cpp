/*
 * Turns a results file into a Results: the wheel numbers from 0 to 36 in the order they appear,
 * plus a history count from a "# history: N" line. read_results loads the whole file as bytes and
 * hands it to parse_results, which walks it line by line so that every refusal names the file and
 * the line. trim and lower only serve to recognise that line in any case and spacing.
 */
#include "backtest/wheel.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zarn::backtest {

namespace {

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "# history: N" in any case and spacing; the count when the line is one.
std::optional<std::int64_t> history_line(const std::string& line) {
    // The line arrives already trimmed, so "  # history: 3" still counts; "x # history: 3" does
    // not.
    if (line.empty() || line[0] != '#') return std::nullopt;
    std::string rest = trim(line.substr(1));
    const std::string word = "history";
    if (lower(rest.substr(0, word.size())) != word) return std::nullopt;
    rest = trim(rest.substr(word.size()));
    if (rest.empty() || rest[0] != ':') return std::nullopt;
    rest = trim(rest.substr(1));
    // At most 15 digits keeps the count far inside int64, so stoll cannot throw here.
    if (rest.empty() || rest.size() > 15) return std::nullopt;
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::stoll(rest);
}

}  // namespace

Results parse_results(const std::string& text, const std::string& source) {
    Results out;
    std::istringstream in(text);
    std::string raw;
    for (int lineno = 1; std::getline(in, raw); ++lineno) {
        // Drops a Windows line ending, so CRLF files parse like LF files.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = trim(raw);
        // A later history line replaces an earlier one.
        if (const auto h = history_line(line)) {
            out.history = *h;
            continue;
        }
        // Everything after '#' is comment, and commas count as spaces, so "1, 2 3 # late" gives 1,
        // 2 and 3.
        std::string body = line.substr(0, line.find('#'));
        for (char& c : body)
            if (c == ',') c = ' ';
        std::istringstream tokens(body);
        std::string token;
        while (tokens >> token) {
            std::size_t used = 0;
            long long n = -1;
            // Over 18 characters is refused before stoll, and used != size catches trailing text
            // such as "12a".
            bool ok = token.size() <= 18;
            if (ok) {
                try {
                    n = std::stoll(token, &used);
                } catch (const std::exception&) {
                    ok = false;
                }
            }
            if (!ok || used != token.size())
                throw BadInput(source + ":" + std::to_string(lineno) + ": '" + token + "' is not a wheel number");
            if (n < 0 || n > 36)
                throw BadInput(source + ":" + std::to_string(lineno) + ": " + std::to_string(n) +
                               " is not a wheel number (0-36)");
            out.numbers.push_back(static_cast<int>(n));
        }
    }
    return out;
}

Results read_results(const std::string& path) {
    std::error_code ec;
    // A folder is caught first so that it gets its own message.
    if (std::filesystem::is_directory(path, ec)) throw BadInput("cannot read results file " + path + ": it is a folder");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw BadInput("cannot read results file " + path);
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) throw BadInput("cannot read results file " + path);
    return parse_results(text.str(), path);
}

}  // namespace zarn::backtest
