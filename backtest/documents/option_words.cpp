/*
 * Turns a command line the CLI11 parser refused into one line of words. It first finds which
 * subcommand the arguments named, then gathers the long option names of that command, including
 * those in nameless option groups. An unknown option gets the nearest known name within three
 * edits. A missing merge argument gets the merge usage, and a value error names the last long
 * option on the line that takes a value. Every answer ends with the pointer to that command's
 * --help.
 */
#include "backtest/documents/option_words.h"

#include <algorithm>
#include <cstddef>

namespace zarn::backtest {

namespace {

// Every option of a command, its option groups included.
void options_of(const CLI::App& app, std::vector<const CLI::Option*>& out) {
    // Options declared directly on this command come first, then those of its option groups.
    for (const CLI::Option* o : app.get_options()) out.push_back(o);
    // CLI11 keeps option groups as nameless subcommands, so only those are walked; named
    // subcommands have options of their own and are left out.
    for (const CLI::App* g : app.get_subcommands({}))
        if (g->get_name().empty()) options_of(*g, out);
}

// Levenshtein edit distance, kept in a single row of b.size()+1 cells. For example, "--seeed"
// against "--seed" gives 1, one deletion.
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j-1, which row[j-1] has already overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // The cheapest of a deletion, an insertion, or a substitution (which costs nothing
            // when the characters match).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

// Each branch returns at once. Any error not handled by a branch falls through to the parser's own
// message with the help hint added.
std::string parse_error_words(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args) {
    // The command the line was for: the first argument naming one.
    const CLI::App* command = &app;
    std::string prefix;
    for (const std::string& a : args) {
        // Only a word that does not start with a dash can name a command; the first one that does
        // is taken.
        if (a.empty() || a[0] == '-') continue;
        // Only named subcommands count here, so option groups never pass for the command.
        const auto subs = app.get_subcommands([&](const CLI::App* s) { return !s->get_name().empty() && s->check_name(a); });
        if (!subs.empty()) {
            command = subs.front();
            prefix = a + " ";
            break;
        }
    }
    // The prefix makes the hint name the subcommand's own help, e.g. "zarn-backtest merge --help".
    const std::string help = " (zarn-backtest " + prefix + "--help lists the options)";
    std::vector<const CLI::Option*> options;
    options_of(*command, options);
    std::vector<std::string> known;
    for (const CLI::Option* o : options)
        for (const std::string& n : o->get_lnames()) known.push_back("--" + n);
    known.push_back("--help");
    // Only the top-level command offers --help-all.
    if (command == &app) known.push_back("--help-all");

    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        for (const std::string& a : args) {
            // Only long options are checked. Short options and positional words are skipped here.
            if (a.rfind("--", 0) != 0) continue;
            // "--seed=5" is looked up as "--seed".
            const std::string name = a.substr(0, a.find('='));
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            std::string nearest;
            // Because the test is a strict "<", only distances of 0 to 3 produce a suggestion, and
            // on a tie the first known name found wins. "--sessons" finds "--sessions" at distance
            // 1.
            std::size_t best = 4;  // further than this is no slip of the keyboard
            for (const std::string& k : known)
                if (const std::size_t d = distance(name, k); d < best) best = d, nearest = k;
            return "unknown option " + name + (nearest.empty() ? "" : "; did you mean " + nearest + "?") + help;
        }
        // An extras error with no unknown long option, such as a stray positional word, keeps the
        // parser's own message.
        return std::string(e.what()) + help;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) && command->get_name() == "merge")
        return "merge needs the JSON results to combine: zarn-backtest merge FILE.json [FILE.json ...]";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // The option the parser stopped at is the last one on the line that takes a value.
        for (auto a = args.rbegin(); a != args.rend(); ++a)
            if (a->rfind("--", 0) == 0) {
                const std::string name = a->substr(0, a->find('='));
                // A type size of 0 marks a flag, so only options that take a value can be named. A
                // count above 1 means the option was given twice, not that it lacked a value.
                for (const CLI::Option* o : options)
                    if (o->check_lname(name.substr(2)) && o->get_type_size() != 0)
                        return name +
                               (o->count() > 1 ? " is given more than once" : " needs a value (" + o->get_type_name() + ")") +
                               help;
                // Only the last long option on the line is tried; if it takes no value, the search
                // ends without naming it.
                break;
            }
    }
    // Every other error, and any mismatch where no option could be named, uses the parser's own
    // text.
    return std::string(e.what()) + help;
}

}  // namespace zarn::backtest
