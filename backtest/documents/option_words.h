#pragma once
// What a command line the parser refused gets said in words: the nearest known option for an unknown
// one, the value an option lacks, the files a merge needs.

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace zarn::backtest {

// One line, without the program's name in front.
std::string parse_error_words(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args);

}  // namespace zarn::backtest
