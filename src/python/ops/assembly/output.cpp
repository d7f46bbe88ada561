// kelvane.ops.assembly: Assembler, AssemblyOutput, AssemblyWarningKind and AssemblyWarning; the spec
// slots of into_core; progress events as dictionaries.
#include <array>
#include <cstdio>
#include <string>

#include "lib/quote.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"
#include "python/ops/material.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops::assembly {
namespace {

struct PyAssembler {
    // An owned reference to an object of any type; whether it is a known spec is decided later, in
    // into_core.
    bind::Ref spec;
};

// A null type marks a slot that has not been registered, and into_core skips it.
struct Slot {
    PyTypeObject* type = nullptr;
    SpecConverter convert = nullptr;
};

// The table is a function-local static, so it is built on first use and registration does not
// depend on the initialisation order of other source files. SpecSlot::Count gives its length, so
// it must stay the last enumerator.
std::array<Slot, static_cast<std::size_t>(SpecSlot::Count)>& slots() {
    static std::array<Slot, static_cast<std::size_t>(SpecSlot::Count)> table;
    return table;
}

// The class's __qualname__, or nothing when it cannot be read (the error is cleared).
std::optional<std::string> qualified_name(PyObject* o) {
    PyObject* q = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__");
    if (!q) {
        // An error left set while the caller returns a normal value would later surface as an
        // unrelated SystemError.
        PyErr_Clear();
        return std::nullopt;
    }
    // Takes over the new reference, so each return below releases it.
    bind::Ref held = bind::Ref::steal(q);
    // A metaclass can supply a __qualname__ of another type, so the check precedes the UTF-8 call.
    if (!PyUnicode_Check(q)) return std::nullopt;
    Py_ssize_t n = 0;
    // The pointer refers to a buffer inside q, so the text is copied into the returned string
    // while held still owns q. The call fails for text that has no UTF-8 form, such as a lone
    // surrogate.
    const char* s = PyUnicode_AsUTF8AndSize(q, &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(s, static_cast<std::size_t>(n));
}

// The spec's type is not checked here, so Assembler(5) can be built; the TypeError comes from
// into_core.
PyAssembler make_assembler(PyTypeObject*, const bind::Call& a) { return {bind::Ref::borrow(a.raw("spec"))}; }

// Python calls this slot through a C function pointer, so no C++ exception may leave it; the null
// given to guard is the slot's failure value. A ContourSpec inside gives "Assembler(ContourSpec)".
PyObject* assembler_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        // Holds its own reference, because looking up __qualname__ can run Python code and the
        // spec must outlive that.
        bind::Ref spec = bind::Shared<PyAssembler>(self)->spec;
        const std::string text = "Assembler(" + qualified_name(spec.get()).value_or("<unknown>") + ")";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

// The spec can be any object and may refer back to its wrapper, so the garbage collector has to be
// shown this reference to find such a cycle. The null test covers a wrapper already cleared, and a
// non-zero result from visit must be passed on unchanged.
int visit_assembler(const PyAssembler& v, visitproc visit, void* arg) {
    return v.spec ? visit(v.spec.get(), arg) : 0;
}
// Dropping the reference breaks the cycle; from then on visit_assembler reports nothing.
void clear_assembler(PyAssembler& v) { v.spec = bind::Ref(); }

// ---- AssemblyOutput -------------------------------------------------------------------------------

core::AssemblyOutput make_output(PyTypeObject*, const bind::Call& a) {
    // Warnings and material effects are not parameters, so an output built from Python has the
    // record's defaults for them. A source_dimensions or cleared_fragments that is not given
    // leaves its member at the default too.
    core::AssemblyOutput out;
    out.ops = *a.get<OpsArg>("ops");
    out.is_scalable = a.get<bool>("is_scalable", false);
    if (auto dims = a.get_optional<bind::Pair>("source_dimensions")) out.source_dimensions = *dims;
    if (auto fragments = a.get_optional<bind::PolygonsArg>("cleared_fragments")) out.cleared_fragments = std::move(*fragments);
    return out;
}

bind::Ref output_ops(const core::AssemblyOutput& o) { return new_ops(o.ops); }

bind::Ref output_warnings(const core::AssemblyOutput& o) {
    // The list is built anew on each read of the property, so appending to it in Python does not
    // change the output.
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(o.warnings.size())));
    // PyList_SET_ITEM takes over the reference, hence release(). Should wrap throw part-way, the
    // list is freed with its remaining entries still null, which list deallocation accepts.
    for (std::size_t i = 0; i < o.warnings.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::wrap(o.warnings[i]).release());
    return list;
}

bind::Ref output_effects(const core::AssemblyOutput& o) {
    // None and an empty list mean different things: None is an absent optional, while a vector
    // that is present but empty gives [].
    if (!o.material_effects) return bind::none();
    const auto& effects = *o.material_effects;
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(effects.size())));
    for (std::size_t i = 0; i < effects.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), material::effect_to_py(effects[i]).release());
    return list;
}

// Shortest round-trip form of a float as Python writes it ("100.0", "0.1", "1e+300").
std::string float_text(double v) {
    bind::Ref f = bind::own(PyFloat_FromDouble(v));
    bind::Ref s = bind::own(PyObject_Repr(f.get()));
    // The characters belong to s, so they are copied into the returned std::string before s is
    // released.
    return PyUnicode_AsUTF8(s.get());
}

// A typical result is "AssemblyOutput(ops_len=3, is_scalable=true, source_dimensions=Some((100.0,
// 50.0)), n_fragments=0, n_warnings=0)". The fragment count is 0 both for absent fragments and for
// an empty list.
std::string output_text(const core::AssemblyOutput& o) {
    std::string dims = "None";
    if (o.source_dimensions)
        dims = "Some((" + float_text(o.source_dimensions->x) + ", " + float_text(o.source_dimensions->y) + "))";
    return "AssemblyOutput(ops_len=" + std::to_string(o.ops.size()) + ", is_scalable=" +
           (o.is_scalable ? "true" : "false") + ", source_dimensions=" + dims +
           ", n_fragments=" + std::to_string(o.cleared_fragments ? o.cleared_fragments->size() : 0) +
           ", n_warnings=" + std::to_string(o.warnings.size()) + ")";
}

// ---- AssemblyWarning ------------------------------------------------------------------------------

bind::EnumType* g_kind_type = nullptr;

std::string warning_text(const core::AssemblyWarning& w) {
    // Tests whether the optional holds a value, not the index itself, so region 0 prints as
    // "Some(0)" and stays distinct from "None". The detail text is left out of the repr.
    const std::string region = w.region ? "Some(" + std::to_string(*w.region) + ")" : "None";
    return "AssemblyWarning(kind=" + std::string(core::warning_kind_text(w.kind)) +
           ", face_id=" + ::kelvane::quoted(w.face_id) + ", region=" + region + ")";
}

// The property's getter: called with the member as its one argument.
PyObject* kind_value(PyObject*, PyObject* member) {
    return bind::guard([&]() -> PyObject* {
        // g_kind_type is set in add_output_classes before the property is attached, so it is not
        // null when the getter can run.
        const auto kind = static_cast<core::AssemblyWarningKind>(g_kind_type->value_of(member));
        return bind::to_py(core::warning_kind_text(kind)).release();
    }, static_cast<PyObject*>(nullptr));
}

// PyCFunction_New keeps a pointer to this definition instead of copying it, so it needs static
// storage.
PyMethodDef k_kind_value_def = {"value", kind_value, METH_O, nullptr};

// CPython takes the first line, up to the "--" line, as the signature and leaves it out of
// __doc__. It is recognised only if it starts with the class name.
constexpr const char* k_assembler_doc =
    "Assembler(spec)\n--\n\n"
    "Python-visible wrapper around an assembler spec.\n\n"
    "Holds any spec object of the ``kelvane.ops.assembly`` submodules (for\n"
    "example ``ContourSpec``); the engine converts it when a job runs."
    "\n\n:param spec: An assembler spec of one of the ``kelvane.ops.assembly`` submodules.";
constexpr const char* k_output_doc =
    "AssemblyOutput(ops, is_scalable=False, source_dimensions=None, cleared_fragments=None)\n--\n\n"
    "The output of an assembler, packaged for caching.";
constexpr const char* k_warning_doc =
    "A non-fatal warning emitted during assembly.\n\n"
    "Assemblers push these instead of aborting when one face or region fails;\n"
    "the failed face or region is skipped and the rest of the part is still\n"
    "machined.";
constexpr const char* k_kind_doc =
    "Machine-readable category for a non-fatal assembly warning.\n\n"
    "The consumer maps each member to a translatable message template.";

}  // namespace

// A second registration for the same slot replaces the first. The type is stored as a bare pointer
// without a reference, so the class has to outlive the table.
void register_spec_slot(SpecSlot slot, PyTypeObject* type, SpecConverter convert) {
    slots()[static_cast<std::size_t>(slot)] = {type, convert};
}

// True for the wrapper whatever it holds; into_core can still refuse the spec inside.
bool is_assembler(PyObject* o) { return bind::is_instance<PyAssembler>(o); }

std::unique_ptr<core::Assembler> into_core(PyObject* assembler) {
    if (!bind::is_instance<PyAssembler>(assembler)) bind::raise_not_instance(assembler, "Assembler");
    bind::Ref spec = bind::Shared<PyAssembler>(assembler)->spec;
    // Slots are tried in enum order and the first match wins. PyObject_TypeCheck also accepts
    // subclasses, so a spec class derived from another registered one would need the earlier slot
    // to reach its own converter.
    for (const Slot& s : slots())
        if (s.type && PyObject_TypeCheck(spec.get(), s.type)) return s.convert(spec.get());
    bind::raise(PyExc_TypeError, "Unknown assembler spec type: " + qualified_name(spec.get()).value_or(""));
}

// The event is taken by value so that its ops can be emptied below. The last branch assumes a
// StepEnd: a new event type without a branch of its own would make std::get throw.
bind::Ref progress_event_to_py(core::ProgressEvent event) {
    bind::Ref d = bind::own(PyDict_New());
    // PyDict_SetItemString adds its own reference, so value can release its reference when the
    // lambda returns.
    auto set = [&](const char* key, bind::Ref value) { bind::check_status(PyDict_SetItemString(d.get(), key, value.get())); };
    if (auto* s = std::get_if<core::StepStart>(&event)) {
        set("kind", bind::to_py("step_start"));
        set("step_index", bind::to_py(s->step_index));
        set("label", bind::to_py(s->label));
    } else if (auto* c = std::get_if<core::OpsChunk>(&event)) {
        // The count has to be taken before the clear, or ops_count would read 0.
        const std::size_t count = c->ops.size();
        c->ops.clear();
        // Clearing alone may keep the capacity; this asks for the memory back before the
        // dictionary is filled, as only the count goes to Python.
        c->ops.shrink_to_fit();
        set("kind", bind::to_py("ops"));
        set("ops_count", bind::to_py(static_cast<std::uint64_t>(count)));
        set("ops_total", bind::to_py(c->total));
    } else {
        set("kind", bind::to_py("step_end"));
        set("step_index", bind::to_py(std::get<core::StepEnd>(event).step_index));
    }
    return d;
}

void add_output_classes(bind::Module& m) {
    bind::Class<PyAssembler> assembler("kelvane.ops.assembly.Assembler", k_assembler_doc, {.subclassable = true});
    assembler.init<make_assembler>("Assembler(spec)")
        .gc(visit_assembler, clear_assembler)
        .slot(Py_tp_repr, reinterpret_cast<void*>(&assembler_repr));
    assembler.finish(m, "Assembler");

    bind::Class<core::AssemblyOutput> output("kelvane.ops.assembly.AssemblyOutput", k_output_doc);
    output.init<make_output>("AssemblyOutput(ops, is_scalable=False, source_dimensions=None, cleared_fragments=None)")
        .readonly<output_ops>("ops", "The assembled Ops.")
        .readonly<&core::AssemblyOutput::is_scalable>("is_scalable",
                                                     "Whether the Ops may be uniformly scaled during aggregation.")
        .readonly<&core::AssemblyOutput::source_dimensions>(
            "source_dimensions", "Source ``(width_mm, height_mm)`` of the part that produced the Ops.")
        .readonly<&core::AssemblyOutput::cleared_fragments>(
            "cleared_fragments",
            "Post-assembly cleared fragments of the assembled faces, as lists of\n"
            "``(x, y)`` tuples; None when nothing is cleared.")
        .readonly<output_warnings>("warnings",
                                   "Non-fatal warnings emitted during assembly, in order (a list of\n"
                                   "``AssemblyWarning``).")
        .readonly<output_effects>("material_effects",
                                  "Material effects emitted during assembly (``VectorEffect``,\n"
                                  "``RasterEffect`` or ``VolumeEffect``); None when none were emitted.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&text_repr<core::AssemblyOutput, output_text>));
    output.finish(m, "AssemblyOutput");

    // Static, because g_kind_type and EnumSlot keep its address after this function returns. The
    // integers must match the values of core::AssemblyWarningKind, since kind_value casts them
    // straight back.
    static bind::EnumType kind("kelvane.ops.assembly.AssemblyWarningKind", k_kind_doc,
                               {{"FACE_FAILED", 0}, {"REGION_FAILED", 1}, {"NO_CLEARED_AREA", 2}, {"STOCK_LEFT", 3}});
    g_kind_type = &kind;
    bind::EnumSlot<core::AssemblyWarningKind>::type = &kind;
    {
        PyObject* tp = reinterpret_cast<PyObject*>(kind.type());
        // A plain function with no bound self; the property passes it the enum member as its one
        // argument.
        bind::Ref getter = bind::own(PyCFunction_New(&k_kind_value_def, nullptr));
        bind::Ref prop = bind::own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.get()));
        // The getter's definition carries no docstring for the property to take over, so the text
        // is set by hand.
        bind::check_status(PyObject_SetAttrString(prop.get(), "__doc__",
                                                  bind::to_py("The kind as text: \"face_failed\", \"region_failed\", \"no_cleared_area\" or \"stock_left\".").get()));
        // Attached before add_to, so the class already has value when it enters the module.
        bind::check_status(PyObject_SetAttrString(tp, "value", prop.get()));
    }
    kind.add_to(m);

    // Registered without an init, so its docstring has no signature line, unlike those of the two
    // classes above.
    bind::Class<core::AssemblyWarning> warning("kelvane.ops.assembly.AssemblyWarning", k_warning_doc);
    warning.readonly<&core::AssemblyWarning::kind>("kind", "What failed — determines the translation template.")
        .readonly<&core::AssemblyWarning::face_id>("face_id", "Id of the face (empty for the default face).")
        .readonly<&core::AssemblyWarning::region>("region", "Index of the failed region within the face, or None.")
        .readonly<&core::AssemblyWarning::detail>("detail",
                                                  "Raw, non-translatable diagnostic (the assembler's error string).")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&text_repr<core::AssemblyWarning, warning_text>));
    warning.finish(m, "AssemblyWarning");
}

}  // namespace kelvane::python::ops::assembly
