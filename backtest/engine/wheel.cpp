/*
 * Turns a results file's text into the wheel numbers it lists, oldest first, plus an optional
 * history count and the session's settings. parse_results drops a leading UTF-8 byte order mark
 * and splits lines on LF, CRLF or CR. It tries each line as a "# KEY: VALUE" setting first;
 * otherwise it reads the part before '#' as numbers. Any bad token or setting throws BadInput
 * prefixed with source:line. read_results loads the whole file in binary mode and passes it to
 * parse_results; the helpers above them trim text, test digits, check UTF-8 and make tokens
 * printable for messages.
 */
#include "backtest/engine/wheel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "backtest/engine/table_constants.h"

namespace zarn::backtest {

namespace {

// Only space and tab count as blank, because line breaks are already split off before any
// stripping.
bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), digit); }

// Digits without their leading zeros, so a count of any length is compared without overflow.
std::string_view count_text(std::string_view digits) {
    // For example "007" gives "7" and "000" gives "0", so comparisons by length and then by text
    // match numeric order.
    const auto at = digits.find_first_not_of('0');
    return at == std::string_view::npos ? std::string_view("0") : digits.substr(at);
}

// A token as a message shows it: printable ASCII as it is, any other byte as \xNN, cut at 20 bytes.
std::string shown(std::string_view token) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : token.substr(0, 20)) {
        // A backslash is escaped as well, so every backslash in a message starts an escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (token.size() > 20) out += "...";
    return out;
}

// Well-formed UTF-8 as a strict decoder takes it: no overlong forms, no surrogates, at most U+10FFFF.
bool utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        // lo and hi bound only the first continuation byte. After 0xe0 it must be at least 0xa0,
        // which rules out overlong forms. After 0xed it must be at most 0x9f, which rules out
        // surrogates.
        unsigned lo = 0x80, hi = 0xbf;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf) n = 1;
        else if (c == 0xe0) n = 2, lo = 0xa0;
        else if (c == 0xed) n = 2, hi = 0x9f;
        else if (c >= 0xe1 && c <= 0xef) n = 2;
        else if (c == 0xf0) n = 3, lo = 0x90;
        else if (c >= 0xf1 && c <= 0xf3) n = 3;
        else if (c == 0xf4) n = 3, hi = 0x8f;
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut short by the end of the text is rejected.
            if (i + k >= s.size()) return false;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xbf)) return false;
        }
        i += n + 1;
    }
    return true;
}

// The key and value of a "# KEY: VALUE" setting line, KEY in lower case; nothing for any other line.
std::optional<std::pair<std::string, std::string_view>> setting_line(std::string_view line) {
    line = strip(line);
    if (line.empty() || line.front() != '#') return std::nullopt;
    line.remove_prefix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string key(strip(line.substr(0, colon)));
    // Lowering is ASCII only. A '#' line whose key is not a known setting returns nothing, so the
    // number reader treats it as a comment.
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (std::find(kResultsSettings.begin(), kResultsSettings.end(), key) == kResultsSettings.end()) return std::nullopt;
    return std::make_pair(key, strip(line.substr(colon + 1)));
}

}  // namespace

const std::string* Results::setting(const std::string& key) const {
    for (const auto& [k, v] : settings)
        if (k == key) return &v;
    return nullptr;
}

Results parse_results(const std::string& text, const std::string& source) {
    Results out;
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xef\xbb\xbf") rest.remove_prefix(3);
    for (int lineno = 1; !rest.empty(); ++lineno) {
        const auto end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) rest = {};
        else rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
        const std::string where = source + ":" + std::to_string(lineno) + ": ";

        if (const auto s = setting_line(line)) {
            const auto& [key, value] = *s;
            // A repeated key is refused before its value is checked, so the first value is never
            // replaced.
            if (out.setting(key)) throw BadInput(where + "the setting " + key + " is given twice");
            if (key == "history") {
                if (value.empty() || !all_digits(value))
                    throw BadInput(where + "history '" + shown(value) + "' is not a whole number of results");
                const std::string_view count = count_text(value);
                const std::string most = std::to_string(kMaxHistory);
                // Leading zeros are already gone, so a longer string, or an equally long string
                // that sorts higher, is the larger number; stoll below therefore cannot overflow.
                if (count.size() > most.size() || (count.size() == most.size() && count > most))
                    throw BadInput(where + "history " + shown(count) + " is more than " + most);
                out.history = std::stoll(std::string(count));
            }
            // The history value is also kept as text among the settings, like every other key.
            if (!utf8(value)) throw BadInput(where + "the setting " + key + " is not UTF-8 text: '" + shown(value) + "'");
            out.settings.emplace_back(key, std::string(value));
            continue;
        }
        std::string_view body = line.substr(0, line.find('#'));
        while (!body.empty()) {
            const auto a = body.find_first_not_of(" \t,");
            if (a == std::string_view::npos) break;
            body.remove_prefix(a);
            const std::string_view token = body.substr(0, body.find_first_of(" \t,"));
            body.remove_prefix(token.size());
            // A minus before digits reads as a number, one out of range.
            const bool minus = token.size() > 1 && token.front() == '-';
            if (!all_digits(token.substr(minus ? 1 : 0))) throw BadInput(where + "'" + shown(token) + "' is not a wheel number");
            const std::string_view value = count_text(token.substr(minus ? 1 : 0));
            // For two digits, a text comparison with "36" refuses 37 to 99. For example "037"
            // strips to "37" and is refused.
            if (minus || value.size() > 2 || (value.size() == 2 && value > "36"))
                throw BadInput(where + shown((minus ? "-" : "") + std::string(value)) + " is not a wheel number (0-36)");
            out.numbers.push_back(value.size() == 1 ? value[0] - '0' : (value[0] - '0') * 10 + (value[1] - '0'));
        }
    }
    return out;
}

Results read_results(const std::string& path) {
    std::error_code ec;
    // The error code is ignored: if the check fails, the path does not count as a folder and the
    // open below decides.
    if (std::filesystem::is_directory(path, ec)) throw BadInput("cannot read results file " + path + ": it is a folder");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw BadInput("cannot read results file " + path);
    std::ostringstream text;
    text << f.rdbuf();
    // Only bad() counts as a read failure; reaching the end of the file is expected.
    if (f.bad()) throw BadInput("cannot read results file " + path);
    return parse_results(text.str(), path);
}

}  // namespace zarn::backtest
