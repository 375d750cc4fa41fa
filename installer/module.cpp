// Add_strategy_ZARN_Numbers: importing it adds the strategy "ZARN Numbers" to the host's web form.
// The work happens in the module's exec step, where the importer has already set `__file__`.

#include <memory>
#include <new>

#include "installer/form_texts.h"
#include "installer/patcher.h"
#include "pyapi/pyapi.h"
#include "pyapi/signature.h"

namespace {

namespace inst = zarn::installer;
using pyapi::handle;
using pyapi::Name;
using pyapi::object;

// The module's state is its interned names: made in the exec step, dropped in the clear and free
// steps. All-zero bytes, before the exec step, hold none.
void free_module(void* module) noexcept;

// Recognises this module by its free step rather than by its name, so a module object from any
// other definition, or a non-module, gets a SystemError before its state block is read as Names.
pyapi::Names& names_of(PyObject* module) {
    PyModuleDef* def = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    void* raw = def && def->m_free == &free_module ? PyModule_GetState(module) : nullptr;
    if (!raw) pyapi::raise(PyExc_SystemError, "not the Add_strategy_ZARN_Numbers module");
    return *static_cast<pyapi::Names*>(raw);
}

// Empties the interned names but keeps the Names object itself, so free_module can still end its
// lifetime afterwards.
int clear_module(PyObject* module) noexcept {
    if (auto* names = static_cast<pyapi::Names*>(PyModule_GetState(module))) names->clear();
    return 0;
}

// Ends the lifetime of the Names that exec_module built with placement new in the state block; the
// block's memory itself stays Python's to release.
void free_module(void* module) noexcept {
    if (auto* names = static_cast<pyapi::Names*>(PyModule_GetState(static_cast<PyObject*>(module)))) {
        std::destroy_at(names);
    }
}

// One C function per signature and insertion pair, made at compile time. The module's names are
// put in use for the call, and the three arguments are bound in the order file_path, code_to_add,
// target_line. patch prints ordinary failures itself, so on those the call still returns None.
template <const pyapi::Signature& S, const inst::Insertion& How>
PyObject* operation(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return pyapi::boundary(S.name, [&] {
        const pyapi::UsingNames names(names_of(module));
        const auto a = pyapi::bind<S>(args, nargs, kwnames);
        inst::patch(module, a[0], a[1], a[2], How);
        return pyapi::none();
    });
}

constexpr pyapi::Parameter kParameters[] = {{"file_path"}, {"code_to_add"}, {"target_line"}};
constexpr pyapi::Signature kAddCodeAfterLine{
    "add_code_after_line", kParameters,
    "Inserts code_to_add right after the first line that contains target_line, which loses its line end,\n"
    "and rewrites the file. Problems are printed, not raised."};
constexpr pyapi::Signature kAddCodeAfterTwoLines{
    "add_code_after_two_lines", kParameters,
    "Inserts the line after the first line that contains target_line, then code_to_add, and rewrites the\n"
    "file; that line comes again after the block. Problems are printed, not raised."};
constexpr pyapi::Signature kAddCodeAfterThreeLines{
    "add_code_after_three_lines", kParameters,
    "Inserts the three lines after the first line that contains target_line, then code_to_add, and\n"
    "rewrites the file; those lines come again after the block. Problems are printed, not raised."};

// The all-null entry ends the table, as PyModule_AddFunctions needs.
PyMethodDef operations[] = {
    pyapi::method<kAddCodeAfterLine>(operation<kAddCodeAfterLine, inst::kAfterLine>),
    pyapi::method<kAddCodeAfterTwoLines>(operation<kAddCodeAfterTwoLines, inst::kAfterTwoLines>),
    pyapi::method<kAddCodeAfterThreeLines>(operation<kAddCodeAfterThreeLines, inst::kAfterThreeLines>),
    {nullptr, nullptr, 0, nullptr},
};

const Name kOs("os");
const Name kSys("sys");
const Name kPath("path");
const Name kMeipass("_MEIPASS");
const Name kFile("__file__");
const Name kAbspath("abspath");
const Name kDirname("dirname");
const Name kJoin("join");
const Name kBasePath("base_path");
const Name kFilePathHtml("file_path_html");
const Name kFilePathJs("file_path_js");
const Name kCodeNames[] = {Name("code1"), Name("code2"), Name("code3"), Name("code4")};
const Name kOperationNames[] = {Name(kAddCodeAfterLine.name), Name(kAddCodeAfterTwoLines.name),
                                Name(kAddCodeAfterThreeLines.name)};

// Reads the module's global os, which install sets first; called before that, the lookup fails.
object os_path(handle module, const Name& function, std::initializer_list<handle> args) {
    object path = pyapi::getattr(pyapi::global(module, kOs), kPath);
    return pyapi::call_method(path, function, args);
}

// A frozen host unpacks its files into sys._MEIPASS; otherwise the form lies beside this module.
object base_path(handle module) {
    object sys = pyapi::global(module, kSys);
    if (pyapi::hasattr(sys, kMeipass)) return pyapi::getattr(sys, kMeipass);
    // The importer sets __file__ before the exec step. A module at /a/b/m.so gives /a/b through
    // abspath and then dirname.
    object file = pyapi::global(module, kFile);
    return os_path(module, kDirname, {os_path(module, kAbspath, {file})});
}

// The operation, the path and the block are all looked up as module globals at call time, so each
// call sees the values then set on the module.
void patch(handle module, const Name& operation, const Name& file, const Name& code, std::string_view anchor) {
    pyapi::call(pyapi::global(module, operation),
                {pyapi::global(module, file), pyapi::global(module, code), pyapi::from(anchor)});
}

// The order matters: os and sys must be globals before base_path and os_path read them, and the
// operations must be added before patch looks them up by name.
void install(handle module) {
    pyapi::setattr(module, kOs, pyapi::import("os"));
    pyapi::setattr(module, kSys, pyapi::import("sys"));
    pyapi::check(PyModule_AddFunctions(module.ptr(), operations));
    // Each block begins with a line end, so text joined to an anchor that lost its own line end
    // starts on a new line.
    const std::span<const inst::Row> codes[] = {inst::kCode1, inst::kCode2, inst::kCode3, inst::kCode4};
    for (std::size_t i = 0; i < std::size(codes); ++i) pyapi::setattr(module, kCodeNames[i], pyapi::from(inst::block(codes[i])));

    pyapi::setattr(module, kBasePath, base_path(module));
    object base = pyapi::global(module, kBasePath);
    pyapi::setattr(module, kFilePathHtml, os_path(module, kJoin, {base, pyapi::from("index.html")}));
    pyapi::setattr(module, kFilePathJs, os_path(module, kJoin, {base, pyapi::from("scripts.js")}));

    // Always all four, one after the other; each reports its own failure and the next one goes on.
    patch(module, kOperationNames[0], kFilePathHtml, kCodeNames[0], inst::kAnchorOption);
    // The input anchor's next line is copied before the block and comes again after it, where it
    // closes the second container.
    patch(module, kOperationNames[1], kFilePathHtml, kCodeNames[1], inst::kAnchorInput);
    // Uses the one-line operation: the start-up anchor loses its line end, and the block's leading
    // line end restores it.
    patch(module, kOperationNames[0], kFilePathJs, kCodeNames[2], inst::kAnchorStartup);
    // The three lines after the anchor, which close the else branch, the listener call and the
    // function, come before the new function and again after it, where they close it.
    patch(module, kOperationNames[2], kFilePathJs, kCodeNames[3], inst::kAnchorElse);
}

int exec_module(PyObject* module) {
    return pyapi::exec_step([module] {
        // The state block is sizeof(Names) bytes, as module_def asks; the names are filled before
        // install uses any Name.
        auto* names = new (PyModule_GetState(module)) pyapi::Names();
        names->fill();
        const pyapi::UsingNames in_use(*names);
        install(module);
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // Its names are its own (its state); nothing else of it outlives the import.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

// m_free must stay free_module: names_of checks this pointer to tell this module's state from any
// other.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "Add_strategy_ZARN_Numbers", nullptr, sizeof(pyapi::Names), nullptr, slots, nullptr, clear_module,
    free_module,
};

}  // namespace

// Multi-phase initialisation: the importer creates the module from this definition and then runs
// the exec slot.
PyMODINIT_FUNC PyInit_Add_strategy_ZARN_Numbers(void) { return PyModuleDef_Init(&module_def); }
