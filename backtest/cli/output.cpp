#include "backtest/cli/output.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "backtest/engine/interrupt.h"
#include "backtest/engine/wheel.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <process.h>  // after windows.h
#define ZARN_PID() _getpid()
#else
#include <unistd.h>
#define ZARN_PID() getpid()
#endif

namespace zarn::backtest {

namespace {

// The same folder as the file, so the rename never crosses file systems; hidden, and named by the
// process so that two runs writing the same file do not share a temporary.
std::string temporary_beside(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    const auto slash = path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
    );
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + "." + path.substr(at) + ".part-" + std::to_string(ZARN_PID()) + "-" +
           std::to_string(serial.fetch_add(1));
}

bool replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // A plain rename refuses an existing target on Windows.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

namespace {

// The file a path names once every symbolic link on the way is followed, also when the last one
// names a file that does not exist yet: that file is the one to write.
std::filesystem::path followed(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    std::error_code e;
    if (fs::exists(fs::status(p, e))) {
        // What the system reaches through the links; one it reaches by magic (/dev/stdout on a pipe
        // names "pipe:[N]") is opened as it is.
        const fs::path real = fs::canonical(p, e);
        return e ? p : real;
    }
    // A link to a file not made yet: each link in turn, as many as the system follows at most.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, e)); ++hops) {
        const fs::path to = fs::read_symlink(p, e);
        if (e) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(followed(path_).string()) {
    namespace fs = std::filesystem;
    std::error_code e;
    const fs::file_status status = fs::status(target_, e);
    if (!fs::exists(status) || fs::is_regular_file(status)) {
        temp_ = temporary_beside(target_);
        remove_on_kill(temp_);
    }
    out_.open(temp_.empty() ? target_ : temp_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        if (!temp_.empty()) std::remove(temp_.c_str());
        throw BadInput("cannot write " + path_);
    }
}

OutputFile::~OutputFile() {
    if (committed_) return;
    out_.close();
    if (!temp_.empty()) std::remove(temp_.c_str());
}

void OutputFile::commit() {
    if (committed_) return;
    out_.flush();
    const bool written = static_cast<bool>(out_);
    out_.close();
    if (!written || out_.fail()) throw std::runtime_error("writing " + path_ + " failed");
    if (!temp_.empty() && !replace(temp_, target_)) throw std::runtime_error("cannot put " + path_ + " in place");
    committed_ = true;
}

void check_distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
    namespace fs = std::filesystem;
    std::vector<std::pair<const std::pair<std::string, std::string>*, fs::path>> files;
    for (const auto& given : outputs) {
        if (given.second.empty()) continue;
        std::error_code e;
        const fs::path target = followed(given.second);
        const fs::file_status status = fs::status(target, e);
        // A device or a pipe takes any number of writers, as /dev/null does.
        if (fs::exists(status) && !fs::is_regular_file(status)) continue;
        fs::path where = fs::weakly_canonical(fs::absolute(target, e), e);
        if (e) where = target.lexically_normal();
        for (const auto& [other, other_where] : files) {
            const bool same = other_where == where || (fs::exists(status) && fs::equivalent(other_where, where, e) && !e);
            if (same)
                throw BadInput(other->first + " and " + given.first + " name the same file (" + given.second +
                               "): one output would be lost; give each its own");
        }
        files.emplace_back(&given, where);
    }
}

std::unique_ptr<OutputFile> open_output(const std::string& path) {
    if (path.empty()) return nullptr;
    return std::make_unique<OutputFile>(path);
}

}  // namespace zarn::backtest
