#include "installer/patcher.h"

#include <cerrno>
#include <new>
#include <optional>

namespace zarn::installer {

using pyapi::check;
using pyapi::handle;
using pyapi::Name;
using pyapi::object;

namespace {

const Name kOpen("open");
const Name kPrint("print");
const Name kReadlines("readlines");
const Name kWritelines("writelines");
const Name kFlush("flush");
const Name kFileno("fileno");
const Name kClose("close");
const Name kEndswith("endswith");
const Name kRstrip("rstrip");
const Name kPath("path");
const Name kRealpath("realpath");
const Name kDirname("dirname");
const Name kStat("stat");
const Name kStMode("st_mode");
const Name kStUid("st_uid");
const Name kStGid("st_gid");
const Name kStNlink("st_nlink");
const Name kChmod("chmod");
const Name kChown("chown");
const Name kFsync("fsync");
const Name kReplace("replace");
const Name kUnlink("unlink");
const Name kMkstemp("mkstemp");
const Name kPrefix("prefix");
const Name kSuffix("suffix");
const Name kDir("dir");
const Name kErrno("errno");

void say(handle module, handle line) { pyapi::call(pyapi::global(module, kPrint), {line}); }

// Runs f, then closes the file like leaving a `with` block: a failure of f wins over an ordinary one
// of close.
template <class F>
void closing(handle file, F&& f) {
    try {
        f();
    } catch (...) {
        pyapi::cleanup([&] { pyapi::call_method(file, kClose); });
        throw;
    }
    pyapi::call_method(file, kClose);
}

object read_lines(handle module, handle file_path) {
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, pyapi::from("r")});
    object lines;
    closing(file, [&] { lines = pyapi::call_method(file, kReadlines); });
    // A tuple: nothing the walk calls can change the lines under it.
    return check(PySequence_Tuple(lines.ptr()));
}

// The output lines: every line in its own turn, and after the first anchor line the copied lines and
// the block. The copied lines are not skipped, so they come again after the block; the blocks rely on
// that to be closed. Null when no line holds the anchor.
object insert(handle lines, handle code_to_add, handle target_line, Insertion how) {
    const object line_end = pyapi::from("\n");
    const Py_ssize_t count = PyTuple_GET_SIZE(lines.ptr());
    auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(lines.ptr(), i); };
    object out = check(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        handle line = item(i);
        check(PyList_Append(out.ptr(), line.ptr()));
        if (found || check(PySequence_Contains(line.ptr(), target_line.ptr())) == 0) continue;
        if (how.joined && pyapi::truthy(pyapi::call_method(line, kEndswith, {line_end}))) {
            object bare = pyapi::call_method(line, kRstrip, {line_end});
            check(PyList_SetItem(out.ptr(), PyList_GET_SIZE(out.ptr()) - 1, bare.release()));
        }
        const auto copied = static_cast<Py_ssize_t>(how.copied);
        if (copied > 0 && i + copied < count) {
            for (Py_ssize_t k = 1; k <= copied; ++k) check(PyList_Append(out.ptr(), item(i + k)));
        }
        check(PyList_Append(out.ptr(), code_to_add.ptr()));
        found = true;
    }
    return found ? out : object();
}

void report(handle module, const pyapi::error& e) {
    say(module, check(PyUnicode_FromFormat("An error occurred: %U", e.shown().ptr())));
}

}  // namespace

void patch(handle module, handle file_path, handle code_to_add, handle target_line, Insertion how) {
    try {
        try {
            object lines = read_lines(module, file_path);
            object new_lines = insert(lines, code_to_add, target_line, how);
            if (!new_lines) {
                say(module,
                    check(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target_line.ptr())));
                return;
            }
            replace_contents(module, file_path, new_lines);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            pyapi::throw_error();
        }
    } catch (const pyapi::error& e) {
        if (!e.ordinary()) throw;
        report(module, e);
    }
}

namespace {

struct Temporary {
    object fd;
    object path;
};

// A temporary file beside the target, or nothing when the folder refuses new files.
std::optional<Temporary> make_temporary(handle folder, bool bytes) {
    object tempfile = pyapi::import("tempfile");
    auto part = [bytes](const char* s) { return bytes ? check(PyBytes_FromString(s)) : pyapi::from(s); };
    object made;
    try {
        // A hidden name of its own, so a long file name still leaves room for it.
        made = pyapi::call_kw(pyapi::getattr(tempfile, kMkstemp), {}, {&kPrefix, &kSuffix, &kDir},
                              {part(".patch-"), part(".tmp"), folder});
    } catch (const pyapi::error& e) {
        // A full disk is no reason to give up the safe way: only a refusal is.
        if (e.matches(PyExc_PermissionError)) return std::nullopt;
        throw;
    }
    if (!PyTuple_Check(made.ptr()) || PyTuple_GET_SIZE(made.ptr()) != 2)
        pyapi::raise(PyExc_SystemError, "mkstemp() did not return (fd, path)");
    return Temporary{object::borrow(PyTuple_GET_ITEM(made.ptr(), 0)), object::borrow(PyTuple_GET_ITEM(made.ptr(), 1))};
}

// The new file takes over the old one's permission bits and, where the system allows it, its owner.
void keep_permissions(handle os, handle st, handle path) {
    object mode = check(PyNumber_And(pyapi::getattr(st, kStMode).ptr(), pyapi::from(std::int64_t{07777}).ptr()));
    pyapi::call_method(os, kChmod, {path, mode});
    if (!pyapi::hasattr(os, kChown)) return;
    try {
        pyapi::call_method(os, kChown, {path, pyapi::getattr(st, kStUid), pyapi::getattr(st, kStGid)});
    } catch (const pyapi::error& e) {
        if (!e.matches(PyExc_OSError)) throw;  // not ours to give away: the file keeps the writer as owner
    }
}

bool is_os_error(const pyapi::error& e, long code) {
    if (!e.matches(PyExc_OSError)) return false;
    object number = pyapi::getattr(e.value(), kErrno);
    if (!PyLong_Check(number.ptr())) return false;
    int overflow = 0;
    return PyLong_AsLongAndOverflow(number.ptr(), &overflow) == code && overflow == 0;
}

void write_temporary(handle module, handle os, const Temporary& temp, handle lines) {
    object file;
    try {
        file = pyapi::call(pyapi::global(module, kOpen), {temp.fd, pyapi::from("w")});
    } catch (...) {
        pyapi::cleanup([&] { pyapi::call_method(os, kClose, {temp.fd}); });
        throw;
    }
    closing(file, [&] {
        pyapi::call_method(file, kWritelines, {lines});
        pyapi::call_method(file, kFlush);
        try {
            pyapi::call_method(os, kFsync, {pyapi::call_method(file, kFileno)});
        } catch (const pyapi::error& e) {
            // A file system that cannot sync still has the text; only a crash could lose it now.
            if (!is_os_error(e, EINVAL)) throw;
        }
    });
}

// The file opened for writing (and so truncated) and written anew, the one way there is when the
// safe way is closed.
void write_in_place(handle module, handle file_path, handle lines) {
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, pyapi::from("w")});
    closing(file, [&] { pyapi::call_method(file, kWritelines, {lines}); });
}

bool has_other_links(handle st) {
    object links = pyapi::getattr(st, kStNlink);
    return check(PyObject_RichCompareBool(links.ptr(), pyapi::from(std::int64_t{1}).ptr(), Py_GT)) == 1;
}

}  // namespace

void replace_contents(handle module, handle file_path, handle lines) {
    // A file we may not write is refused with the same error as opening it for writing, before
    // anything is created beside it.
    object probe = pyapi::call(pyapi::global(module, kOpen), {file_path, pyapi::from("r+b")});
    pyapi::call_method(probe, kClose);

    object os = pyapi::import("os");
    object os_path = pyapi::getattr(os, kPath);
    // Through a link, the file it points to is replaced and the link stays.
    object target = pyapi::call_method(os_path, kRealpath, {file_path});
    object st = pyapi::call_method(os, kStat, {target});
    if (has_other_links(st)) return write_in_place(module, file_path, lines);
    object folder = pyapi::call_method(os_path, kDirname, {target});
    const std::optional<Temporary> temp = make_temporary(folder, PyBytes_Check(target.ptr()) != 0);
    if (!temp) return write_in_place(module, file_path, lines);
    try {
        keep_permissions(os, st, temp->path);
        write_temporary(module, os, *temp, lines);
        pyapi::call_method(os, kReplace, {temp->path, target});
    } catch (...) {
        pyapi::cleanup([&] { pyapi::call_method(os, kUnlink, {temp->path}); });
        throw;
    }
}

}  // namespace zarn::installer
