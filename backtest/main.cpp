// zarn-backtest: plays many sessions of the strategy on simulated tables and reports its odds.

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "backtest/cli/advise.h"
#include "backtest/cli/options.h"
#include "backtest/cli/pipeline.h"
#include "backtest/cli/subcommands.h"
#include "backtest/documents/option_words.h"
#include "backtest/documents/report.h"
#include "backtest/engine/interrupt.h"
#include "backtest/serve/serve.h"

namespace {

using namespace zarn::backtest;

// What every subcommand was given, filled by the parse.
struct Given {
    // The run's texts are filled by the options on the app itself, so a bare command line with no
    // subcommand plays a run; the sweep's and exact's texts come from their own subcommands.
    OptionTexts run, sweep, exact;
    std::string exact_memory, exact_refused;
    ExactTargets exact_targets;
    MergeTexts merge;
    AdviseTexts advise;
    // These defaults are what --help shows, through capture_default_str in add_serve.
    std::string serve_port = "8765", serve_memory = "8";
};

// The app owns these subcommands; dispatch asks each one whether it was parsed to choose what to
// do.
struct Subcommands {
    CLI::App *sweep, *exact, *merge, *advise, *serve;
};

// The two target options are the only ones registered here rather than by add_exact_options, and
// they land in exact_targets, which exact_command receives.
CLI::App* add_exact(CLI::App& app, Given& g) {
    auto* exact = app.add_subcommand("exact", "the exact odds of one session on a fair wheel, solved as a Markov chain");
    add_exact_options(*exact, g.exact, g.exact_memory, g.exact_refused);
    exact->add_option("--target-ruin", g.exact_targets.ruin,
                      "X: with --series N, the smallest bankroll whose risk of ruin within N sessions is at most X %");
    exact->add_option(
        "--target-goal", g.exact_targets.goal,
        "P: the largest base unit, searched from --base-unit up, at which a session reaches its goal with at least P %");
    return exact;
}

CLI::App* add_merge(CLI::App& app, MergeTexts& m) {
    auto* merge = app.add_subcommand("merge", "combine the JSON results of shards into the result of the whole run");
    merge->add_option("files", m.files, "the shards' JSON results")->required()->type_name("FILE");
    merge->add_option("--json", m.json_file, "write the merged result as JSON")->type_name("FILE");
    merge->add_option("--html", m.html_file, "write a self-contained page with SVG charts")->type_name("FILE");
    merge->add_flag("--allow-partial", m.allow_partial, "merge even when some shards are missing; the result says so");
    merge->add_flag("--quiet", m.quiet, "taken as a run takes it; a merge shows no progress bar anyway");
    return merge;
}

CLI::App* add_serve(CLI::App& app, Given& g) {
    auto* serving = app.add_subcommand("serve", "a local page whose form controls the exact odds follow as they change");
    serving->add_option("--port", g.serve_port, "the port on 127.0.0.1 (0: any free one)")->capture_default_str();
    serving->add_option("--memory", g.serve_memory, "GiB of memory the server may take, its one solve at a time included")
        ->capture_default_str();
    return serving;
}

// require_subcommand(0, 1) allows at most one subcommand; none at all means a plain run with the
// root options.
Subcommands add_commands(CLI::App& app, Given& g) {
    app.set_help_all_flag("--help-all", "help on every command");
    app.footer(glossary_text());
    add_options(app, g.run, false);
    Subcommands s{};
    s.sweep = app.add_subcommand("sweep", "the same over lists of values, one row per combination");
    add_options(*s.sweep, g.sweep, true);
    s.exact = add_exact(app, g);
    s.merge = add_merge(app, g.merge);
    s.advise = app.add_subcommand("advise", "which base unit and settings: the exact odds of a grid, and the host's pick");
    add_advise_options(*s.advise, g.advise);
    s.serve = add_serve(app, g);
    app.require_subcommand(0, 1);
    return s;
}

// The sweep is tested first, then exact, advise, serve and merge, and the run is the fallback.
// Results settings come from the sweep's parser and texts, or else from the root's. Outputs are
// checked on the sweep's, exact's or otherwise the run's texts. The serve command's code is
// returned as is, while every other command's result goes through summary_written.
int dispatch(CLI::App& app, const Subcommands& s, Given& g) {
    const bool sweep = s.sweep->parsed(), exact = s.exact->parsed();
    take_results_settings(sweep ? *s.sweep : app, sweep ? g.sweep : g.run);
    check_outputs(sweep ? g.sweep : exact ? g.exact : g.run);
    if (sweep) return summary_written(sweep_command(g.sweep));
    if (exact) return summary_written(exact_command(*s.exact, g.exact, g.exact_memory, g.exact_targets));
    if (s.advise->parsed()) return summary_written(advise_command(g.advise));
    if (s.serve->parsed()) return serve::serve_command(g.serve_port, g.serve_memory);
    if (s.merge->parsed()) return summary_written(merge_command(g.merge));
    return summary_written(run_command(g.run));
}

}  // namespace

// The exit code is 2 for a parse error or a BadInput and 1 for any other exception; a help request
// returns whatever app.exit gives.
int main(int argc, char** argv) {
    CLI::App app{"zarn-backtest: the ZARN Numbers strategy's odds, from many sessions on simulated tables"};
    Given given;
    const Subcommands subcommands = add_commands(app, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The arguments, without the program name, let parse_error_words put the message in its
        // own words.
        std::cerr << "zarn-backtest: " << parse_error_words(app, e, std::vector<std::string>(argv + 1, argv + argc)) << "\n";
        return 2;
    }
    // Until a run or a sweep asks for a soft stop, Ctrl-C ends the process, with its temporary files.
    catch_interrupt(false);
    try {
        return dispatch(app, subcommands, given);
    } catch (const BadInput& e) {
        std::cerr << "zarn-backtest: " << one_line(e.what()) << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zarn-backtest: " << one_line(e.what()) << "\n";
        return 1;
    }
}
