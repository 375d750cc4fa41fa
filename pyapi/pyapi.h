#pragma once
// A small C++ layer over the CPython API, shared by both extension modules.
//   handle: a borrowed reference, never released.   object: an owned reference (RAII).
//   error:  the raised Python exception, captured as a C++ exception and restored unchanged at the
//           boundary of every entry point.
// Every failing CPython call becomes a thrown `error`; no error is dropped or printed instead.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pyapi {

class handle {
public:
    handle() noexcept = default;
    handle(PyObject* p) noexcept : p_(p) {}  // NOLINT: a borrowed pointer is a handle
    PyObject* ptr() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(handle other) const noexcept { return p_ == other.p_; }
    bool is_none() const noexcept { return p_ == Py_None; }

protected:
    PyObject* p_ = nullptr;
};

class object : public handle {
public:
    object() noexcept = default;
    static object steal(PyObject* p) noexcept { return object(p); }
    static object borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return object(p);
    }
    object(const object& o) noexcept : handle(o.p_) { Py_XINCREF(p_); }
    object(object&& o) noexcept : handle(o.p_) { o.p_ = nullptr; }
    object& operator=(object o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~object() { Py_XDECREF(p_); }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }

private:
    explicit object(PyObject* p) noexcept : handle(p) {}
};

// The currently raised exception, taken off the interpreter.
class error : public std::exception {
public:
    error();  // fetches the raised exception; a missing one becomes a SystemError
    error(error&&) noexcept = default;
    error& operator=(error&&) noexcept = default;

    const char* what() const noexcept override { return "Python exception"; }
    // Puts the exception back as the raised one; the error is empty afterwards.
    void restore() noexcept;
    bool matches(PyObject* type) const noexcept;
    // A subclass of Exception: KeyboardInterrupt and SystemExit are never ordinary.
    bool ordinary() const noexcept { return matches(PyExc_Exception); }
    // str(exception). When that str() fails with an ordinary error the text is the interpreter's own
    // "<exception str() failed>"; an interrupt or exit raised meanwhile is thrown.
    object shown() const;
    std::string text() const;  // the same as UTF-8
    handle value() const noexcept { return exc_; }
    // Adds a traceback entry naming the operation the exception is leaving.
    void add_frame(const char* operation) noexcept;

private:
    object exc_;
};

[[noreturn]] inline void throw_error() { throw error(); }
[[noreturn]] void raise(PyObject* type, const std::string& message);

inline object check(PyObject* p) {
    if (!p) throw_error();
    return object::steal(p);
}
inline int check(int rc) {
    if (rc < 0) throw_error();
    return rc;
}

// An attribute or global name. The text is fixed when the library is loaded; its interned string
// belongs to the module whose code looks it up (its Names, in the module's state), so no object is
// shared between interpreters. Define names at namespace scope only: each takes its place in the
// library's list of names while the library loads, before any module fills its Names.
class Name {
public:
    explicit Name(const char* text);
    // The interned string, from the Names the running module's code set on this thread (UsingNames);
    // a SystemError when none is set.
    PyObject* get() const;
    const char* c_str() const noexcept { return text_; }

private:
    const char* text_;
    std::size_t index_;
};

// The interned string of every Name of the library, for one module: filled in its exec step, dropped
// in its clear and free steps.
class Names {
public:
    Names() = default;
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
    ~Names() { clear(); }
    void fill();
    void clear() noexcept;
    PyObject* at(std::size_t index) const;

private:
    PyObject** objects_ = nullptr;
    std::size_t size_ = 0;
};

// While it lives, Name::get() on this thread reads `names`: set by every entry point and exec step for
// its own module, and put back afterwards, so a module's code called from another's finds its own.
class UsingNames {
public:
    explicit UsingNames(const Names& names) noexcept;
    ~UsingNames();
    UsingNames(const UsingNames&) = delete;
    UsingNames& operator=(const UsingNames&) = delete;

private:
    const Names* previous_;
};

object getattr(handle o, const Name& name);
object getattr(handle o, const char* name);
bool hasattr(handle o, const Name& name);
void setattr(handle o, const Name& name, handle value);
// A module global as Python code in that module sees it: the module's namespace, then builtins.
object global(handle module, const Name& name);

object str(handle o);
std::string utf8(handle text);   // a str object's text
std::string str_text(handle o);  // str(o) as UTF-8
bool truthy(handle o);
object import(const char* name);

object from(std::int64_t v);
object from(double v);
object from(bool v);
object from(std::string_view text);
// Without this a string literal would pick from(bool).
inline object from(const char* text) { return from(std::string_view(text)); }
inline object none() { return object::borrow(Py_None); }

// f(*args): every argument is borrowed for the duration of the call.
object call(handle f, std::initializer_list<handle> args = {});
// f(*args, **{names[i]: kwvalues[i]}).
object call_kw(handle f, std::initializer_list<handle> args, std::initializer_list<const Name*> names,
               std::initializer_list<handle> kwvalues);
// o.name(*args), looked up as the interpreter's method call does.
object call_method(handle o, const Name& name, std::initializer_list<handle> args = {});
// A builtin by name (the builtins of the running frame, as code without globals of its own sees them).
object builtin(const Name& name);

// Calls f(item) for every item that iter(iterable) yields; a failing next() is thrown, not dropped.
// f may return false to stop early.
template <class F>
void for_each(handle iterable, F&& f) {
    object it = check(PyObject_GetIter(iterable.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        object item = object::steal(raw);
        if constexpr (std::is_same_v<decltype(f(handle(item))), bool>) {
            if (!f(handle(item))) return;
        } else {
            f(handle(item));
        }
    }
    if (PyErr_Occurred()) throw_error();
}

// `later` raised while `earlier` was being handled, as Python chains it: with `earlier` as its context.
inline void set_context(const error& later, const error& earlier) {
    if (later.value() && earlier.value()) PyException_SetContext(later.value().ptr(), Py_NewRef(earlier.value().ptr()));
}

// Runs a clean-up step while a failure is on its way out: the one policy for an error raised while
// cleaning up. The failure that brought us here says what went wrong; a clean-up that fails after it
// (a close, a destroy, an unlink) is most often its consequence, and the caller would lose the cause
// if it were replaced, so an ordinary error of the step gives way. An interrupt or an exit raised by
// the step is never dropped: it goes on instead, as the interpreter has it for a `finally` block.
template <class F>
void cleanup(F&& step) {
    try {
        std::forward<F>(step)();
    } catch (error& e) {
        if (!e.ordinary()) throw;
    }
}

// The same for a known Python `failure`, from the handler that caught it: `failure` goes on, or the
// step's interrupt with `failure` as its context.
template <class F>
[[noreturn]] void cleanup(const error& failure, F&& step) {
    try {
        cleanup(std::forward<F>(step));
    } catch (error& e) {
        set_context(e, failure);
        throw;
    }
    throw;  // `failure`, which the caller's handler is handling
}

// A METH_FASTCALL (| METH_KEYWORDS) function as the PyCFunction a method table holds.
template <class F>
PyCFunction fastcall(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// print(text) through the module's `print` (normally the builtin), so sys.stdout redirection works.
void print(handle module, std::string_view text);

// Runs `body` so that nothing it throws leaves it: a thrown error (a failing allocation, any other
// C++ exception as a SystemError) becomes the raised exception, with `operation` added to its
// traceback (none when `operation` is null). False when the body failed.
template <class F>
bool contained(const char* operation, F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (error& e) {
        e.add_frame(operation);
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        error e;
        e.add_frame(operation);
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
        error err;
        err.add_frame(operation);
        err.restore();
    }
    return false;
}

// An entry point's body: its result, or NULL with the failure raised and `operation` in the traceback.
template <class F>
PyObject* boundary(const char* operation, F&& body) noexcept {
    PyObject* result = nullptr;
    contained(operation, [&] { result = std::forward<F>(body)().release(); });
    return result;
}

// A module's exec step (multi-phase initialisation): 0, or -1 with the failure raised unchanged.
template <class F>
int exec_step(F&& body) noexcept {
    return contained(nullptr, std::forward<F>(body)) ? 0 : -1;
}

}  // namespace pyapi
