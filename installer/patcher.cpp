#include "installer/patcher.h"

#include <cerrno>
#include <new>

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
const Name kChmod("chmod");
const Name kChown("chown");
const Name kFsync("fsync");
const Name kReplace("replace");
const Name kUnlink("unlink");
const Name kOsClose("close");
const Name kMkstemp("mkstemp");
const Name kPrefix("prefix");
const Name kSuffix("suffix");
const Name kDir("dir");
const Name kErrno("errno");

object method(handle o, const Name& name, std::initializer_list<handle> args = {}) {
    return pyapi::call(pyapi::getattr(o, name), args);
}

void say(handle module, handle line) { pyapi::call(pyapi::global(module, kPrint), {line}); }

// Runs f, then closes the file like leaving a `with` block: a failure of f wins over one of close.
template <class F>
void closing(handle file, F&& f) {
    try {
        f();
    } catch (...) {
        try {
            method(file, kClose);
        } catch (const pyapi::error&) {
        }
        throw;
    }
    method(file, kClose);
}

object read_lines(handle module, handle file_path) {
    object file = pyapi::call(pyapi::global(module, kOpen), {file_path, pyapi::from("r")});
    object lines;
    closing(file, [&] { lines = method(file, kReadlines); });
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
        if (how.joined && pyapi::truthy(method(line, kEndswith, {line_end}))) {
            object bare = method(line, kRstrip, {line_end});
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
    say(module, check(PyUnicode_FromFormat("An error occurred: %S", e.value().ptr())));
}

}  // namespace

void patch(handle module, handle file_path, handle code_to_add, handle target_line, Insertion how) {
    try {
        try {
            object lines = read_lines(module, file_path);
            object new_lines = insert(lines, code_to_add, target_line, how);
            if (!new_lines) {
                say(module, check(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.",
                                                       target_line.ptr())));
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

Temporary make_temporary(handle folder, bool bytes) {
    object tempfile = pyapi::import("tempfile");
    auto part = [bytes](const char* s) { return bytes ? check(PyBytes_FromString(s)) : pyapi::from(s); };
    // A hidden name of its own, so a long file name still leaves room for it.
    object made = pyapi::call_kw(pyapi::getattr(tempfile, kMkstemp), {}, {&kPrefix, &kSuffix, &kDir},
                                 {part(".patch-"), part(".tmp"), folder});
    if (!PyTuple_Check(made.ptr()) || PyTuple_GET_SIZE(made.ptr()) != 2)
        pyapi::raise(PyExc_SystemError, "mkstemp() did not return (fd, path)");
    return {object::borrow(PyTuple_GET_ITEM(made.ptr(), 0)), object::borrow(PyTuple_GET_ITEM(made.ptr(), 1))};
}

// The new file takes over the old one's permission bits and, where the system allows it, its owner.
void keep_permissions(handle os, handle original, handle path) {
    object st = method(os, kStat, {original});
    object mode = check(PyNumber_And(pyapi::getattr(st, kStMode).ptr(), pyapi::from(std::int64_t{07777}).ptr()));
    method(os, kChmod, {path, mode});
    if (!pyapi::hasattr(os, kChown)) return;
    try {
        method(os, kChown, {path, pyapi::getattr(st, kStUid), pyapi::getattr(st, kStGid)});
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

void write_all(handle module, handle os, const Temporary& temp, handle lines) {
    object file;
    try {
        file = pyapi::call(pyapi::global(module, kOpen), {temp.fd, pyapi::from("w")});
    } catch (...) {
        try {
            method(os, kOsClose, {temp.fd});
        } catch (const pyapi::error&) {
        }
        throw;
    }
    closing(file, [&] {
        method(file, kWritelines, {lines});
        method(file, kFlush);
        try {
            method(os, kFsync, {method(file, kFileno)});
        } catch (const pyapi::error& e) {
            // A file system that cannot sync still has the text; only a crash could lose it now.
            if (!is_os_error(e, EINVAL)) throw;
        }
    });
}

}  // namespace

void replace_contents(handle module, handle file_path, handle lines) {
    // A file we may not write is refused with the same error as opening it for writing, before
    // anything is created beside it.
    object probe = pyapi::call(pyapi::global(module, kOpen), {file_path, pyapi::from("r+b")});
    method(probe, kClose);

    object os = pyapi::import("os");
    object os_path = pyapi::getattr(os, kPath);
    // Through a link, the file it points to is replaced and the link stays.
    object target = method(os_path, kRealpath, {file_path});
    object folder = method(os_path, kDirname, {target});
    const Temporary temp = make_temporary(folder, PyBytes_Check(target.ptr()) != 0);
    try {
        keep_permissions(os, target, temp.path);
        write_all(module, os, temp, lines);
        method(os, kReplace, {temp.path, target});
    } catch (...) {
        try {
            method(os, kUnlink, {temp.path});
        } catch (const pyapi::error&) {
        }
        throw;
    }
}

}  // namespace zarn::installer
