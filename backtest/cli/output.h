#pragma once
// Output files that are never seen half written: each is written under a temporary name in its own
// folder and renamed over its real name only once it is complete. One that is not committed (a
// refusal, a failure) is removed, and whatever stood under the real name before stays as it was.
// A name that is no regular file (/dev/null, a pipe) is written directly: there is nothing to tear,
// and renaming over it would replace the device. A symbolic link is followed, so the file it names
// is replaced (or made, when it does not exist yet), not the link.

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarn::backtest {

class OutputFile {
public:
    // Opens the temporary file beside `path`; BadInput when it cannot be written there.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return out_; }
    // Flushes, closes and renames into place; std::runtime_error when any of it fails.
    void commit();

private:
    std::string path_, target_, temp_;  // temp_ empty: written directly
    std::ofstream out_;
    bool committed_ = false;
};

// BadInput when two of the outputs (option, path; empty paths are not given) name the same file, through
// links or other spellings of the path too; devices and pipes may be named by several.
void check_distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs);

// An OutputFile for a path given, none for an empty one.
std::unique_ptr<OutputFile> open_output(const std::string& path);
inline void commit(std::unique_ptr<OutputFile>& f) {
    if (f) f->commit();
}

}  // namespace zarn::backtest
