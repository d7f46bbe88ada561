// kelvane.ops.transform.link: pass linking and the entry and exit points of a pass.
#include <string>
#include <vector>

#include "ops/transform/link.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops::transform {
namespace {

namespace core = ::kelvane::ops::transform;

// True for stay down; ValueError for a text that names neither strategy.
bool read_strategy(const std::string& s) {
    // Case matters: the text "RETRACT" is refused, while the attribute LinkStrategy.RETRACT works
    // because its value is "retract".
    if (s == "retract" || s == "Retract") return false;
    if (s == "stay_down" || s == "StayDown") return true;
    bind::raise(PyExc_ValueError, "unknown LinkStrategy: '" + s + "'; expected 'retract' or 'stay_down'");
}

// A real Python list (any other object is refused with the argument's name).
struct ListArg {};

}  // namespace
}  // namespace kelvane::python::ops::transform

namespace kelvane::python::bind {
// A specialisation has to stand in the namespace of its primary template, so the transform
// namespace closes and reopens around it.
template <>
struct Converter<ops::transform::ListArg> {
    using value_type = PyObject*;
    // Returns the argument itself without a new reference, so the pointer holds only as long as
    // the caller keeps the argument.
    static PyObject* convert(PyObject* o) {
        // Subclasses of list pass too. The unchecked PyList_GET_SIZE in link_passes depends on
        // this test.
        if (!PyList_Check(o)) raise_not_instance(o, "list");
        return o;
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::ops::transform {
namespace {

bind::Out link_passes(const bind::Call& a) {
    // Arguments are read by position: 0 passes, 1 safe_z, 2 strategy. With the strategy read
    // first, an unknown one is reported before a wrong list.
    const bool stay_down = read_strategy(a.get<std::string>(2));
    PyObject* list = a.get<ListArg>(0);
    const double safe_z = a.get<double>(1);
    // Each element shares its command list for the call; the list's items are held while read.
    std::vector<::kelvane::ops::Ops> passes;
    passes.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    // The read borrow is a temporary that ends with each push_back, so the same Ops may stand in
    // the list twice and no borrow is held during the linking.
    bind::for_each_item(list, [&](PyObject* item) { passes.push_back(::kelvane::ops::Ops::sharing(*OpsRead(item))); });
    return new_ops(core::link_passes(passes, stay_down, safe_z));
}

bind::Out find_pass_entry(const bind::Call& a) { return core::find_pass_entry(*a.get<OpsArg>(0)); }
bind::Out find_pass_exit(const bind::Call& a) { return core::find_pass_exit(*a.get<OpsArg>(0)); }

PyType_Slot k_strategy_slots[] = {
    {Py_tp_doc, const_cast<char*>("How link_passes joins passes: RETRACT (\"retract\") or STAY_DOWN (\"stay_down\").")},
    {0, nullptr},
};
// No instance can be made; the class only holds the two strings as attributes.
PyType_Spec k_strategy_spec{"kelvane.ops.transform.link.LinkStrategy", static_cast<int>(sizeof(PyObject)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                            k_strategy_slots};

bind::Ref make_strategy_class() {
    bind::Ref tp = bind::own(PyType_FromSpec(&k_strategy_spec));
    auto* type = reinterpret_cast<PyTypeObject*>(tp.get());
    const std::pair<const char*, const char*> members[] = {{"RETRACT", "retract"}, {"STAY_DOWN", "stay_down"}};
    // The type is immutable, so setting attributes the normal way would fail; the entries go
    // straight into its dict.
    for (const auto& [name, text] : members)
        bind::check_status(PyDict_SetItemString(type->tp_dict, name, bind::to_py(text).get()));
    // Needed after a direct dict write, to drop attribute lookups Python may have cached for the
    // type.
    PyType_Modified(type);
    return tp;
}

}  // namespace

void fill_link(bind::Module& m) {
    // Python takes the part before the "--" line as the text signature; its parameter order must
    // agree with the positions read in link_passes.
    m.def<link_passes>("link_passes(passes, safe_z, strategy)\n--\n\n"
        "Join passes into one Ops, linking each pass's exit to the next one's entry by the strategy.\n\n"
        ":param passes: A list of Ops, one per pass.\n"
        ":param safe_z: Height in mm of a retract link.\n"
        ":param strategy: ``\"retract\"`` (or ``\"Retract\"``): lift to safe_z, travel, plunge; ``\"stay_down\"`` (or ``\"StayDown\"``): travel at cutting depth.\n"
        ":returns: A new Ops; the passes are not changed.")
        .def<find_pass_entry>("find_pass_entry(ops)\n--\n\n"
            "Where a pass starts: the end of its first move, else of its first moving command.\n\n"
            ":param ops: An Ops sequence.\n"
            ":returns: An ``(x, y, z)`` tuple, or None.")
        .def<find_pass_exit>("find_pass_exit(ops)\n--\n\n"
            "Where a pass ends: the end of its last moving command.\n\n"
            ":param ops: An Ops sequence.\n"
            ":returns: An ``(x, y, z)`` tuple, or None.");
    m.add("LinkStrategy", bind::Ref::borrow(bind::Registry::keep(make_strategy_class())));
}

}  // namespace kelvane::python::ops::transform
