// read_data_from_file and the form-data load of a session start. Files are handled through the
// module's own os, json, time and open, so every error is exactly the interpreter's.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/parameters/parameters.h"
#include "adapters/parameters/rules.h"

namespace zarn::adapters {

namespace {

using pyapi::handle;
using pyapi::Name;
using pyapi::object;

const Name kOs("os"), kJson("json"), kTime("time"), kOpen("open"), kProcess("process_zarn_numbers_data");
const Name kPath("path"), kGetsize("getsize"), kJoin("join"), kMakedirs("makedirs"), kExistOk("exist_ok");
const Name kGetenv("getenv"), kGetpid("getpid"), kRename("rename"), kLink("link"), kRemove("remove");
const Name kLstat("lstat"), kLexists("lexists"), kAccess("access"), kWOk("W_OK"), kXOk("X_OK");
const Name kStMode("st_mode"), kSIsreg("S_ISREG"), kErrno("errno"), kWinerror("winerror");
const Name kLoads("loads"), kRead("read"), kClose("close"), kSleep("sleep");

// Between two looks at the file: short enough that nobody notices, long enough not to burn a core.
constexpr double kPause = 0.05;
// A file the host still has open cannot be renamed on Windows; the host's write takes milliseconds.
constexpr int kClaimAttempts = 200;
// Windows's answer to a rename of a file that another process holds open.
constexpr std::int64_t kSharingViolation = 32;

object os_module(handle module) { return pyapi::global(module, kOs); }
object os_path(handle module) { return pyapi::getattr(os_module(module), kPath); }
object os_call(handle module, const Name& name, std::initializer_list<handle> args) {
    return pyapi::call(pyapi::getattr(os_module(module), name), args);
}

bool equals_int(handle v, std::int64_t n) { return rules::equals(v, pyapi::from(n)); }

void pause(handle module) {
    object seconds = pyapi::from(kPause);
    pyapi::call(pyapi::getattr(pyapi::global(module, kTime), kSleep), {seconds});
}

// ---- reading -------------------------------------------------------------------------------------

// The file's form; nothing when the file has size 0 (it is then not opened at all). The host may
// start a new write between the size query and the read: what is read then is empty, which is the
// host's own "no form", not a broken file.
std::optional<object> read_form(handle module, handle file_path) {
    object size = pyapi::call(pyapi::getattr(os_path(module), kGetsize), {file_path});
    if (equals_int(size, 0)) return std::nullopt;
    object mode = pyapi::from("r");
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, mode});
    object content;
    try {
        content = pyapi::call_method(file, kRead);
    } catch (pyapi::error& failure) {
        pyapi::cleanup(failure, [&] { pyapi::call_method(file, kClose); });
    }
    pyapi::call_method(file, kClose);
    if (rules::is_blank(content)) return std::nullopt;
    return pyapi::call(pyapi::getattr(pyapi::global(module, kJson), kLoads), {content});
}

// Opening for writing empties the file in place: its mode, its owner and, for a link, the link stay.
void empty_in_place(handle module, handle file_path) {
    object mode = pyapi::from("w");
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, mode});
    pyapi::call_method(file, kClose);
}

// Read, then empty: for a form file that cannot be taken away whole. A form the host writes between
// the two is lost; nothing better is possible without the rename.
object read_then_empty(handle module, handle path) {
    std::optional<object> found = read_form(module, path);
    empty_in_place(module, path);
    return found ? *found : pyapi::none();
}

// ---- taking the form out of the shared file -----------------------------------------------------
//
// The host writes the file in place whenever the user submits the form, with no lock. Reading and
// then emptying it would wipe a form written in between, so a plain file is taken with an atomic
// rename instead: whatever the host writes afterwards lands in a new file under the old name and
// waits for the next session. The taken file itself is emptied and put back, so it keeps its mode and
// owner. On POSIX a write the host had already begun follows the renamed file; such a file is given
// back when it turns out empty or unreadable. Every path out of a claim puts the file back or, when
// the host has written a new one meanwhile, removes it.

std::atomic<unsigned long long> claims{0};

object claim_path(handle module, handle folder) {
    object pid = os_call(module, kGetpid, {});
    object name = pyapi::check(PyUnicode_FromFormat("form_data.txt.%S-%llu.claim", pid.ptr(), ++claims));
    return pyapi::call(pyapi::getattr(os_path(module), kJoin), {folder, name});
}

// A regular file, not a link to one, a folder or anything else.
bool plain_file(handle module, handle path) {
    object st = os_call(module, kLstat, {path});
    object mode = pyapi::getattr(st, kStMode);
    return pyapi::truthy(pyapi::call(pyapi::getattr(pyapi::import("stat"), kSIsreg), {mode}));
}

// A refused rename that goes away by itself: Windows refuses while another process has the file open.
// Without a Windows error code (POSIX) only a folder that allows changes makes a refusal passing;
// otherwise the folder itself refuses, which no wait changes.
bool busy(handle module, handle folder, const pyapi::error& e) {
    if (!e.matches(PyExc_PermissionError)) return false;
    if (pyapi::hasattr(e.value(), kWinerror)) {
        object code = pyapi::getattr(e.value(), kWinerror);
        if (!code.is_none()) return equals_int(code, kSharingViolation);
    }
    if (!equals_int(pyapi::getattr(e.value(), kErrno), EACCES)) return false;
    object os = os_module(module);
    object w_ok = pyapi::getattr(os, kWOk), x_ok = pyapi::getattr(os, kXOk);
    object both = pyapi::check(PyNumber_Or(w_ok.ptr(), x_ok.ptr()));
    return pyapi::truthy(pyapi::call(pyapi::getattr(os, kAccess), {folder, both}));
}

// True once the file is renamed to `claimed`; false when it cannot be renamed at all.
bool claim(handle module, handle folder, handle path, handle claimed) {
    for (int attempt = 1;; ++attempt) {
        try {
            os_call(module, kRename, {path, claimed});
            return true;
        } catch (pyapi::error& e) {
            if (!e.ordinary() || !e.matches(PyExc_OSError)) throw;
            if (!busy(module, folder, e)) return false;
            if (attempt >= kClaimAttempts) throw;
        }
        pause(module);
    }
}

void remove_file(handle module, handle file) { os_call(module, kRemove, {file}); }

// The claimed file back under the file's name, unless the host has written a new one there since.
bool put_back(handle module, handle claimed, handle path) {
    try {
#ifdef _WIN32
        os_call(module, kRename, {claimed, path});  // never replaces on Windows
#else
        os_call(module, kLink, {claimed, path});  // rename would replace the host's new form
        remove_file(module, claimed);
#endif
        return true;
    } catch (pyapi::error& e) {
        if (e.matches(PyExc_FileExistsError)) return false;
        if (!e.ordinary() || !e.matches(PyExc_OSError)) throw;
    }
    // A file system without hard links: the rename, as long as nothing has taken the name.
    if (pyapi::truthy(pyapi::call(pyapi::getattr(os_path(module), kLexists), {path}))) return false;
    os_call(module, kRename, {claimed, path});
    return true;
}

// Put back, or removed when the host's new file has the name now.
void give_back(handle module, handle claimed, handle path) {
    if (!put_back(module, claimed, path)) remove_file(module, claimed);
}

// The host has written a new file since the claim, so its earlier write into the claimed one is
// over: that one is this session's form, and the new one stays for the next.
object settle(handle module, handle claimed) {
    std::optional<object> found;
    try {
        found = read_form(module, claimed);
    } catch (pyapi::error& failure) {
        pyapi::cleanup(failure, [&] { remove_file(module, claimed); });
    }
    remove_file(module, claimed);
    return found ? *found : pyapi::none();
}

// What the claimed file holds, with the claim undone on every path.
object take_claimed(handle module, handle claimed, handle path) {
    std::optional<object> found;
    try {
        found = read_form(module, claimed);
    } catch (pyapi::error& failure) {
        // Unreadable, perhaps half written: it goes back where it was and the failure stands. Only an
        // ordinary failure with a new form there already is settled instead. A put-back that fails
        // follows pyapi::cleanup's policy.
        bool back = false, put_back_failed = false;
        try {
            back = put_back(module, claimed, path);
        } catch (pyapi::error& put_back_failure) {
            if (!put_back_failure.ordinary()) {
                pyapi::set_context(put_back_failure, failure);
                throw;
            }
            put_back_failed = true;
        }
        if (back || put_back_failed) throw;
        if (!failure.ordinary()) pyapi::cleanup(failure, [&] { remove_file(module, claimed); });
        return settle(module, claimed);
    }
    if (!found) {
        // Empty although it was not a moment ago: the host had begun a write, which now goes on under
        // the file's own name, where the wait finds it.
        if (put_back(module, claimed, path)) return pyapi::none();
        return settle(module, claimed);
    }
    try {
        empty_in_place(module, claimed);
    } catch (pyapi::error& failure) {
        // As the file would have refused to be emptied where it was: back with its form, and the failure stands.
        pyapi::cleanup(failure, [&] { give_back(module, claimed, path); });
    }
    give_back(module, claimed, path);
    return *found;
}

// The form in the file (None when there is none), leaving the file empty. A form the host writes
// meanwhile is never lost: it is either the one returned or stays in the file.
object take_form(handle module, handle folder, handle path) {
    if (!plain_file(module, path)) return read_then_empty(module, path);
    object size = pyapi::call(pyapi::getattr(os_path(module), kGetsize), {path});
    if (equals_int(size, 0)) return pyapi::none();  // already empty: nothing to take, nothing to touch
    object claimed = claim_path(module, folder);
    if (!claim(module, folder, path, claimed)) return read_then_empty(module, path);
    return take_claimed(module, claimed, path);
}

}  // namespace

PyObject* read_data_from_file(PyObject* module, PyObject* file_path) {
    return entry(module, entries::read_data_from_file, [&]() -> pyapi::object {
        std::optional<object> found = read_form(module, file_path);
        return found ? *found : pyapi::none();
    });
}

pyapi::object load_form_parameters(pyapi::handle module) {
    object os = os_module(module);
    object key = pyapi::from("APPDATA");
    object appdata = pyapi::call(pyapi::getattr(os, kGetenv), {key});
    if (appdata.is_none())
        pyapi::raise(PyExc_TypeError, "APPDATA is not set, so the form data folder \"Brelvant_Roulette\" cannot be found");
    object join = pyapi::getattr(os_path(module), kJoin);
    object folder_name = pyapi::from("Brelvant_Roulette"), file_name = pyapi::from("form_data.txt");
    object folder = pyapi::call(join, {appdata, folder_name});
    object yes = pyapi::from(true);
    pyapi::call_kw(pyapi::getattr(os, kMakedirs), {folder}, {&kExistOk}, {yes});
    object path = pyapi::call(join, {folder, file_name});

    object data = take_form(module, folder, path);
    while (data.is_none()) {
        pause(module);
        std::optional<object> found = read_form(module, path);  // a form found now stays in the file
        if (found) data = *found;
    }
    // Through the module's name, as every other operation the session uses, so the host can replace it.
    return pyapi::call(pyapi::global(module, kProcess), {data});
}

}  // namespace zarn::adapters
