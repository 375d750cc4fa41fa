/*
 * Implements the error capture, per-module names, attribute and call helpers and argument binding
 * declared for the C++ layer. An error takes the raised exception off the interpreter when it is
 * built and hands it back on restore, so each failing call here ends in throw_error after the
 * interpreter has set an exception. Each Name adds its text to one library-wide list while the
 * library loads. Names::fill interns that list for a module, and UsingNames makes those strings
 * the ones Name::get reads on the current thread, so any lookup by Name needs a UsingNames in
 * scope. The call helpers build vectorcall stacks with a spare leading slot.
 */
#include "pyapi/pyapi.h"
#include "pyapi/signature.h"

#include <frameobject.h>

#include <cstring>
#include <vector>

namespace pyapi {

error::error() {
    PyObject* raised = PyErr_GetRaisedException();
    // With nothing raised, a SystemError is set and taken instead, so the error carries an
    // exception even when thrown without one.
    if (!raised) {
        PyErr_SetString(PyExc_SystemError, "error raised without a Python exception set");
        raised = PyErr_GetRaisedException();
    }
    exc_ = object::steal(raised);
}

void error::restore() noexcept {
    // Hands ownership back to the interpreter, leaving exc_ empty, so a second restore does
    // nothing.
    if (exc_) PyErr_SetRaisedException(exc_.release());
}

bool error::matches(PyObject* type) const noexcept { return exc_ && PyErr_GivenExceptionMatches(exc_.ptr(), type); }

namespace {
// What the interpreter itself shows for an exception whose str() fails.
constexpr std::string_view kStrFailed = "<exception str() failed>";
}  // namespace

object error::shown() const {
    if (!exc_) return from(std::string_view());
    try {
        return str(exc_);
    } catch (error& failed) {
        // An interrupt or exit raised by str() is rethrown and never replaced by the placeholder
        // text.
        if (!failed.ordinary()) throw;
        return from(kStrFailed);
    }
}

std::string error::text() const {
    if (!exc_) return {};
    object s = shown();
    try {
        // Converting to UTF-8 can fail too, for instance on lone surrogates, and the same
        // placeholder covers that.
        return utf8(s);
    } catch (error& failed) {
        if (!failed.ordinary()) throw;
        return std::string(kStrFailed);
    }
}

// A traceback entry of an empty code object named after the operation, built from public calls only
// (the interpreter's own helper for this is internal from 3.13 on).
void error::add_frame(const char* operation) noexcept {
    // contained passes a null operation for exec steps, which therefore get no entry.
    if (!exc_ || !operation) return;
    PyFrameObject* frame = nullptr;
    if (PyObject* globals = PyDict_New()) {
        // The empty code object and the frame serve only to give PyTraceBack_Here a frame named
        // after the operation.
        if (PyCodeObject* code = PyCode_NewEmpty("<native code>", operation, 0)) {
            frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
            Py_DECREF(code);
        }
        Py_DECREF(globals);
    }
    if (!frame) {
        // The new failure wins, with the one it interrupted as its context, as the interpreter chains them.
        PyObject* failure = PyErr_GetRaisedException();
        // If the frame could not be built and nothing was raised, exc_ stays as it was.
        if (failure) {
            PyException_SetContext(failure, exc_.release());
            exc_ = object::steal(failure);
        }
        return;
    }
    // PyTraceBack_Here works on the raised exception, so exc_ is raised, the entry is added, and
    // the exception is taken back.
    PyErr_SetRaisedException(exc_.release());
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
    exc_ = object::steal(PyErr_GetRaisedException());
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw_error();
}

namespace {
// Every Name's text, in the order the library defined them; complete once the library is loaded,
// and never changed afterwards.
std::vector<const char*>& name_texts() {
    // A function-local static, so Names defined at namespace scope in other files can register
    // before anything else initialises the list.
    static std::vector<const char*> texts;
    return texts;
}

// Each thread has its own current Names; it stays null until a UsingNames is set.
thread_local const Names* names_in_use = nullptr;
}  // namespace

// The list's size before the push is this Name's position, which is also its slot in every Names
// filled later: the first Name defined gets index 0.
Name::Name(const char* text) : text_(text), index_(name_texts().size()) { name_texts().push_back(text); }

PyObject* Name::get() const {
    if (!names_in_use) raise(PyExc_SystemError, std::string("name '") + text_ + "' looked up outside a module's code");
    return names_in_use->at(index_);
}

void Names::fill() {
    clear();
    const std::vector<const char*>& texts = name_texts();
    // The array is value-initialised to nulls and size_ is set before interning, so if interning
    // fails midway, clear releases only the filled slots.
    objects_ = new PyObject*[texts.size()]();
    size_ = texts.size();
    for (std::size_t i = 0; i < size_; ++i) {
        objects_[i] = PyUnicode_InternFromString(texts[i]);
        if (!objects_[i]) throw_error();
    }
}

void Names::clear() noexcept {
    // Running clear again, as the destructor does after an explicit clear, finds size_ zero and
    // does nothing.
    for (std::size_t i = 0; i < size_; ++i) Py_CLEAR(objects_[i]);
    delete[] objects_;
    objects_ = nullptr;
    size_ = 0;
}

PyObject* Names::at(std::size_t index) const {
    // A slot out of range or null means this module's Names was cleared, or never fully filled,
    // while its code still runs.
    if (index >= size_ || !objects_[index]) raise(PyExc_SystemError, "the module's names are gone");
    return objects_[index];
}

// The previous pointer is kept so that when a nested entry point ends, the outer module's names
// are back in use.
UsingNames::UsingNames(const Names& names) noexcept : previous_(names_in_use) { names_in_use = &names; }

UsingNames::~UsingNames() { names_in_use = previous_; }

object getattr(handle o, const Name& name) { return check(PyObject_GetAttr(o.ptr(), name.get())); }

object getattr(handle o, const char* name) { return check(PyObject_GetAttrString(o.ptr(), name)); }

bool hasattr(handle o, const Name& name) {
    PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    // A missing attribute gives 0 without an exception; only other lookup errors throw. Before
    // 3.13 the same lookup is the private _PyObject_LookupAttr.
    const int rc = check(PyObject_GetOptionalAttr(o.ptr(), name.get(), &value));
#else
    const int rc = check(_PyObject_LookupAttr(o.ptr(), name.get(), &value));
#endif
    // value is a new reference when found and null otherwise; Py_XDECREF covers both.
    Py_XDECREF(value);
    return rc == 1;
}

void setattr(handle o, const Name& name, handle value) { check(PyObject_SetAttr(o.ptr(), name.get(), value.ptr())); }

object global(handle module, const Name& name) {
    PyObject* dict = PyModule_GetDict(module.ptr());
    if (!dict) throw_error();
    if (PyObject* v = PyDict_GetItemWithError(dict, name.get())) return object::borrow(v);
    // PyDict_GetItemWithError returns null both for a missing key and for an error, and only
    // PyErr_Occurred tells them apart.
    if (PyErr_Occurred()) throw_error();
    return builtin(name);
}

object str(handle o) { return check(PyObject_Str(o.ptr())); }

std::string utf8(handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw_error();
    // The UTF-8 buffer belongs to the str object, so it is copied before the handle's object could
    // go away.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string str_text(handle o) { return utf8(str(o)); }

bool truthy(handle o) { return check(PyObject_IsTrue(o.ptr())) == 1; }

object import(const char* name) { return check(PyImport_ImportModule(name)); }

object from(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
object from(double v) { return check(PyFloat_FromDouble(v)); }
object from(bool v) { return object::borrow(v ? Py_True : Py_False); }
object from(std::string_view text) {
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

object call(handle f, std::initializer_list<handle> args) {
    PyObject* stack[16];
    const std::size_t n = args.size();
    if (n > 15) raise(PyExc_SystemError, "too many call arguments");
    std::size_t i = 1;
    // Arguments start at stack[1], leaving stack[0] for the callee under
    // PY_VECTORCALL_ARGUMENTS_OFFSET. With 15 arguments the last lands in stack[15], the array's
    // final slot.
    for (handle a : args) stack[i++] = a.ptr();
    return check(PyObject_Vectorcall(f.ptr(), stack + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

object call_kw(handle f, std::initializer_list<handle> args, std::initializer_list<const Name*> names,
               std::initializer_list<handle> kwvalues) {
    PyObject* stack[24];
    const std::size_t n = args.size();
    const std::size_t k = kwvalues.size();
    if (n + k > 23 || names.size() != k) raise(PyExc_SystemError, "bad keyword call");
    std::size_t i = 1;
    // Keyword values follow the positional ones, and nargsf counts only the positional ones. For
    // example, with 2 args and 1 keyword, stack[1] and stack[2] are positional, stack[3] is the
    // keyword value, and kwnames holds its name.
    for (handle a : args) stack[i++] = a.ptr();
    for (handle a : kwvalues) stack[i++] = a.ptr();
    object kwnames = check(PyTuple_New(static_cast<Py_ssize_t>(k)));
    Py_ssize_t j = 0;
    for (const Name* name : names) {
        PyObject* s = name->get();
        // PyTuple_SET_ITEM steals a reference, so each interned name is increfed first.
        Py_INCREF(s);
        PyTuple_SET_ITEM(kwnames.ptr(), j++, s);
    }
    return check(PyObject_Vectorcall(f.ptr(), stack + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.ptr()));
}

object call_method(handle o, const Name& name, std::initializer_list<handle> args) {
    PyObject* stack[17];
    const std::size_t n = args.size();
    if (n > 15) raise(PyExc_SystemError, "too many call arguments");
    // The receiver counts as the first argument, hence n + 1, and 15 arguments reach stack[16].
    stack[1] = o.ptr();
    std::size_t i = 2;
    for (handle a : args) stack[i++] = a.ptr();
    // stack[0] is the free slot the offset flag lets the callee use.
    return check(PyObject_VectorcallMethod(name.get(), stack + 1, (n + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

object builtin(const Name& name) {
    PyObject* builtins = PyEval_GetBuiltins();
    if (!builtins) throw_error();
    if (PyObject* v = PyDict_GetItemWithError(builtins, name.get())) return object::borrow(v);
    if (PyErr_Occurred()) throw_error();
    // Raises NameError with the interpreter's own wording for a missing global.
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.c_str());
    throw_error();
}

namespace {
// Defined at namespace scope so that it registers while the library loads, as Name requires.
const Name print_name("print");
}

void print(handle module, std::string_view text) {
    // Looked up through global, so a module-level `print` takes precedence over the builtin.
    object printer = global(module, print_name);
    object line = from(text);
    call(printer, {line});
}

namespace {

// The position of the parameter a keyword names, or the number of parameters.
std::size_t keyword_index(std::span<const Parameter> parameters, PyObject* key) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Keywords are compared by text rather than identity, so a name that is not interned still
        // matches; the parameter count serves as the not-found value.
        if (PyUnicode_CompareWithASCIIString(key, parameters[i].name) == 0) return i;
    }
    return parameters.size();
}

}  // namespace

void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out) {
    const char* function = signature.name;
    const std::span<const Parameter> names = signature.parameters;
    const std::size_t total = names.size();
    const std::size_t required = signature.required();
    // Cleared so that optional parameters not given read null and the duplicate check sees only
    // this call's values.
    for (auto& slot : out) slot = nullptr;
    const auto given = static_cast<std::size_t>(nargs);
    if (given > total) {
        // The wording depends on whether any parameter is optional. With 2 parameters, 1 of them
        // required, and 3 given, the message reads "takes from 1 to 2 positional arguments but 3
        // were given".
        if (required == total) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", function, total,
                         total == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        } else {
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd were given", function,
                         required, total, nargs);
        }
        throw_error();
    }
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        const std::size_t index = keyword_index(names, key);
        if (index == total) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            throw_error();
        }
        // The slot was already set by a position or by an earlier keyword.
        if (out[index]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[index].name);
            throw_error();
        }
        // Keyword values follow the positional ones in args, so the j-th keyword's value is
        // args[nargs + j].
        out[index] = args[nargs + j];
    }
    // Only the leading required parameters are checked; the reported pos is 1-based.
    for (std::size_t i = 0; i < required; ++i) {
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[i].name, i + 1);
            throw_error();
        }
    }
}

}  // namespace pyapi
