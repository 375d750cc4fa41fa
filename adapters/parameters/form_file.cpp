// read_data_from_file and the form-data load of a session start. Files are handled through the
// module's own os, json, time and open, so every error is exactly the interpreter's.

#include "adapters/parameters/parameters.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"

namespace zarn::frame {

namespace {

using pyapi::handle;
using pyapi::Name;
using pyapi::object;

const Name kOs("os"), kJson("json"), kTime("time"), kOpen("open"), kProcess("process_zarn_numbers_data");
const Name kPath("path"), kGetsize("getsize"), kJoin("join"), kMakedirs("makedirs"), kExistOk("exist_ok");
const Name kGetenv("getenv"), kGetpid("getpid"), kRename("rename"), kLink("link"), kRemove("remove");
const Name kLoads("loads"), kRead("read"), kClose("close"), kSleep("sleep");

// Between two looks at the file: short enough that nobody notices, long enough not to burn a core.
constexpr double kPause = 0.05;
// A file the host still has open cannot be renamed on Windows; the host's write takes milliseconds.
constexpr int kClaimAttempts = 200;


object os_path(handle module) { return pyapi::getattr(pyapi::global(module, kOs), kPath); }

object zero() { return pyapi::from(std::int64_t{0}); }

bool equals_zero(handle v) {
    object z = zero();
    return pyapi::check(PyObject_RichCompareBool(v.ptr(), z.ptr(), Py_EQ)) == 1;
}

// Python raises a new exception inside an except block with the old one as its context.
void chain(pyapi::error& later, const pyapi::error& earlier) {
    if (later.value() && earlier.value()) PyException_SetContext(later.value().ptr(), Py_NewRef(earlier.value().ptr()));
}

// Called while `failure` is being handled: runs the cleanup, then lets `failure` go on. A cleanup that
// fails itself goes on instead, with `failure` as its context, as a `finally` block would have it.
template <class Cleanup>
[[noreturn]] void clean_up_and_rethrow(pyapi::error& failure, Cleanup&& cleanup) {
    try {
        std::forward<Cleanup>(cleanup)();
    } catch (pyapi::error& cleanup_failure) {
        chain(cleanup_failure, failure);
        throw;
    }
    throw;
}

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
    if (equals_zero(size)) return std::nullopt;
    object mode = pyapi::from("r");
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, mode});
    object content;
    try {
        content = pyapi::call_method(file, kRead);
    } catch (pyapi::error& failure) {
        clean_up_and_rethrow(failure, [&] { pyapi::call_method(file, kClose); });
    }
    pyapi::call_method(file, kClose);
    if (PyUnicode_Check(content.ptr()) && PyUnicode_GET_LENGTH(content.ptr()) == 0) return std::nullopt;
    return pyapi::call(pyapi::getattr(pyapi::global(module, kJson), kLoads), {content});
}

// ---- taking the form out of the shared file -----------------------------------------------------
//
// The host writes the file in place whenever the user submits the form, with no lock. Reading and
// then emptying it would wipe a form written in between, so the file is taken with an atomic rename
// instead: whatever the host writes afterwards lands in a new file under the old name and waits for
// the next session. On POSIX a write the host had already begun follows the renamed file; such a
// file is given back when it turns out empty or unreadable.

std::atomic<unsigned long long> claims{0};

object claim_path(handle module, handle folder) {
    object pid = pyapi::call(pyapi::getattr(pyapi::global(module, kOs), kGetpid));
    object name = pyapi::check(PyUnicode_FromFormat("form_data.txt.%S-%llu.claim", pid.ptr(), ++claims));
    return pyapi::call(pyapi::getattr(os_path(module), kJoin), {folder, name});
}

void claim(handle module, handle path, handle claimed) {
    for (int attempt = 1;; ++attempt) {
        try {
            pyapi::call(pyapi::getattr(pyapi::global(module, kOs), kRename), {path, claimed});
            return;
        } catch (pyapi::error& e) {
            // Windows refuses to rename a file that the host is still writing.
            if (!e.matches(PyExc_PermissionError) || attempt >= kClaimAttempts) throw;
        }
        pause(module);
    }
}

void remove_file(handle module, handle file) {
    pyapi::call(pyapi::getattr(pyapi::global(module, kOs), kRemove), {file});
}

// The claimed file back under the file's name, unless the host has written a new one there since.
bool put_back(handle module, handle claimed, handle path) {
    object os = pyapi::global(module, kOs);
    try {
#ifdef _WIN32
        pyapi::call(pyapi::getattr(os, kRename), {claimed, path});  // never replaces on Windows
#else
        pyapi::call(pyapi::getattr(os, kLink), {claimed, path});  // rename would replace the host's new form
        remove_file(module, claimed);
#endif
        return true;
    } catch (pyapi::error& e) {
        if (e.matches(PyExc_FileExistsError)) return false;
        throw;
    }
}

// The file exists and is empty again, unless the host has already written a new form.
void leave_empty_file(handle module, handle path) {
    object mode = pyapi::from("x");
    try {
        object file = pyapi::call(pyapi::global(module, kOpen), {path, mode});
        pyapi::call_method(file, kClose);
    } catch (pyapi::error& e) {
        if (!e.matches(PyExc_FileExistsError)) throw;
    }
}

// The host has written a new file since the claim, so its earlier write into the claimed one is
// over: that one is this session's form, and the new one stays for the next.
object settle(handle module, handle claimed) {
    std::optional<object> found;
    try {
        found = read_form(module, claimed);
    } catch (pyapi::error& failure) {
        clean_up_and_rethrow(failure, [&] { remove_file(module, claimed); });
    }
    remove_file(module, claimed);
    return found ? *found : pyapi::none();
}

// The form in the file (None when there is none), leaving the file empty. A form the host writes
// meanwhile is never lost: it is either the one returned or stays in the file.
object take_form(handle module, handle folder, handle path) {
    object size = pyapi::call(pyapi::getattr(os_path(module), kGetsize), {path});
    if (equals_zero(size)) return pyapi::none();  // already empty: nothing to take, nothing to touch
    object claimed = claim_path(module, folder);
    claim(module, path, claimed);
    std::optional<object> found;
    try {
        found = read_form(module, claimed);
    } catch (pyapi::error& failure) {
        // Unreadable, perhaps half written: it goes back where it was and the failure stands.
        bool back = false;
        try {
            back = put_back(module, claimed, path);
        } catch (pyapi::error& put_back_failure) {
            chain(put_back_failure, failure);
            throw;
        }
        if (back || !failure.ordinary()) throw;
        return settle(module, claimed);
    }
    if (found) {
        leave_empty_file(module, path);
        remove_file(module, claimed);
        return *found;
    }
    // Empty although it was not a moment ago: the host had begun a write, which now goes on under
    // the file's own name, where the wait finds it.
    if (put_back(module, claimed, path)) return pyapi::none();
    return settle(module, claimed);
}

}  // namespace

PyObject* read_data_from_file(PyObject* module, PyObject* file_path) {
    return entry("read_data_from_file", [&]() -> pyapi::object {
        std::optional<object> found = read_form(module, file_path);
        return found ? *found : pyapi::none();
    });
}

pyapi::object load_form_parameters(pyapi::handle module) {
    object os = pyapi::global(module, kOs);
    object key = pyapi::from("APPDATA");
    object appdata = pyapi::call(pyapi::getattr(os, kGetenv), {key});
    if (appdata.is_none())
        pyapi::raise(PyExc_TypeError,
                     "APPDATA is not set, so the form data folder \"Brelvant_Roulette\" cannot be found");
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

}  // namespace zarn::frame
