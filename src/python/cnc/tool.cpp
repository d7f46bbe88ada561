// kelvane.cnc.tool: the physical tool catalogue.  Python classes only; nothing in the engine reads them.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/float_format.hpp"
#include "lib/quote.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::cnc {
namespace {

// Has no enumerators in C++: the values are those registered in fill_tool, 0 to 11, and each is
// also an index into k_category_names.
enum class ToolCategory : int {};
// Its names and values, 0 to 5, exist only in the table in fill_tool.
enum class ToolMaterial : int {};

// Parameters by name in ascending byte order (std::char_traits<char> compares bytes unsigned).
using Parameters = std::map<std::string, double>;

// Wrapped in a struct of its own so that the map can be exposed as a Python class, while Tool
// stores the bare map.
struct ToolModel {
    Parameters params;
};

// Holds a copy of the model's parameters and not a reference to the Python ToolModel, so the tool
// does not depend on that object's lifetime.
struct Tool {
    std::string label;  // UTF-8, lone surrogates kept (surrogatepass)
    std::optional<std::string> coating;
    Parameters params;
    double stickout = 0;
    ToolMaterial material{};
    ToolCategory category{};
};

// A str as UTF-8 with lone surrogates kept as their three-byte forms, so any str round-trips.
std::string text_of(PyObject* o) {
    // Checked first so that a wrong type gives an error that names str, before the codec is
    // called.
    if (!PyUnicode_Check(o)) bind::raise_not_instance(o, "str");
    // Plain UTF-8 encoding rejects a lone surrogate. With surrogatepass, U+D800 becomes the bytes
    // ED A0 80, which str_of turns back into the same character.
    bind::Ref bytes = bind::own(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
    // Built from pointer and length, so a NUL character inside the text does not cut it short.
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// The inverse of text_of. Text that came in through text_of must go out through here, since a
// strict decoder would fail on the three-byte surrogate forms.
bind::Ref str_of(const std::string& s) {
    return bind::own(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

// A missing name reads as 0.0, so callers cannot tell it from a stored zero. get_parameter makes
// that distinction by returning None.
double parameter(const Parameters& p, const char* name) {
    const auto it = p.find(name);
    return it == p.end() ? 0.0 : it->second;
}

// ---- ToolModel --------------------------------------------------------------------------------------

ToolModel make_model(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // The raw argument tuple may be null, hence the test before its size is read. Parameters need
    // names, so positional values are refused.
    if (args && PyTuple_GET_SIZE(args) > 0)
        bind::raise_format(PyExc_TypeError, "ToolModel() takes no positional arguments (%zd given)",
                           PyTuple_GET_SIZE(args));
    ToolModel m;
    // A call without keywords is valid and gives a model with no parameters.
    if (!kwargs) return m;
    // A snapshot of the items, each held: a value's __float__ runs Python code.
    bind::Ref items = bind::own(PyDict_Items(kwargs));
    // Builds into a local model, so a value that is not a number ends the call with no object
    // made.
    bind::for_each_item(items.get(), [&](PyObject* item) {
        std::string name = text_of(PyTuple_GET_ITEM(item, 0));
        const double v = bind::to_double(PyTuple_GET_ITEM(item, 1));
        // The map sorts by name, so the order of the keywords in the call is lost and both repr
        // and get_parameters list them sorted.
        m.params.insert_or_assign(std::move(name), v);
    });
    return m;
}

// Joins the pairs as name=value. An empty map gives an empty text, so such a model prints as
// ToolModel().
std::string parameters_text(const Parameters& p) {
    std::string out;
    for (const auto& [name, v] : p) {
        // The separator goes before each pair except the first, which is recognised by the output
        // still being empty.
        if (!out.empty()) out += ", ";
        out += name;
        out += '=';
        append_float_plain(out, v);
    }
    return out;
}

PyObject* model_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<ToolModel> m(self);
        // Uses str_of and not a plain conversion, because parameter names may contain lone
        // surrogates.
        return str_of("ToolModel(" + parameters_text(m->params) + ")").release();
    }, static_cast<PyObject*>(nullptr));
}

// Equal maps: the same names with equal values (NaN never equal).
PyObject* model_richcompare(PyObject* a, PyObject* b, int op) {
    // Ordering operators and operands of other types return NotImplemented, which lets Python try
    // the other operand or fall back to its default. This is settled before a borrow is taken.
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<ToolModel>(a) || !bind::is_instance<ToolModel>(b))
        Py_RETURN_NOTIMPLEMENTED;
    return bind::guard([&]() -> PyObject* {
        // Both borrows are shared, since a and b may be the same object.
        const bind::Shared<ToolModel> x(a), y(b);
        const bool same = x->params == y->params;
        // One expression serves both operators. For equal maps == gives (true == true), so True,
        // and != gives (false == true), so False. For different maps the two results swap.
        return PyBool_FromLong((op == Py_EQ) == same);
    }, static_cast<PyObject*>(nullptr));
}

double model_diameter(const ToolModel& m) { return parameter(m.params, "diameter"); }
double model_corner_radius(const ToolModel& m) { return parameter(m.params, "corner_radius"); }
double model_cutting_edge_height(const ToolModel& m) { return parameter(m.params, "cutting_edge_height"); }

// An empty tag that is never created. It selects the converter below, so a.get<NameArg> yields a
// std::string made by text_of.
struct NameArg {};

}  // namespace
}  // namespace kelvane::python::cnc

namespace kelvane::python::bind {
// A specialization has to be declared in the template's own namespace and before its first use,
// which is why the cnc namespace is closed here and reopened ahead of get_parameter.
template <>
struct Converter<cnc::NameArg> {
    using value_type = std::string;
    static std::string convert(PyObject* o) { return cnc::text_of(o); }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::cnc {
namespace {

// The name is converted before the model is borrowed, so a wrong argument type raises with no
// borrow held.
bind::Out get_parameter(const bind::Call& a) {
    const std::string name = a.get<NameArg>(0);
    const bind::Shared<ToolModel> m(a.self);
    const auto it = m->params.find(name);
    // Absent gives None where the named readers such as diameter give 0.0, so a stored zero can be
    // told from a missing value.
    if (it == m->params.end()) return bind::none();
    return it->second;
}

// Builds a new dict on each call, in the map's sorted order, so changes a caller makes to it do
// not reach the model.
bind::Ref parameters_dict(const Parameters& p) {
    bind::Ref d = bind::own(PyDict_New());
    for (const auto& [name, v] : p) {
        bind::Ref key = str_of(name);
        bind::Ref value = bind::to_py(v);
        // The dict takes its own references, so the key and value held here are released at the
        // end of each round.
        bind::check_status(PyDict_SetItem(d.get(), key.get(), value.get()));
    }
    return d;
}

// The temporary borrow lives to the end of the full expression, so it covers the whole copy into
// the dict.
bind::Out get_parameters(const bind::Call& a) { return parameters_dict(bind::Shared<ToolModel>(a.self)->params); }

// ---- Tool -------------------------------------------------------------------------------------------

Tool make_tool(PyTypeObject*, const bind::Call& a) {
    // Filled argument by argument in the order of the Python signature, so the first bad argument
    // is the one reported and no Tool is made.
    Tool t;
    t.label = a.get<NameArg>(0);
    t.category = a.get<ToolCategory>(1);
    // Copies the parameters out, and the borrow of the ToolModel ends with this statement.
    t.params = a.get<bind::Shared<ToolModel>>(2)->params;
    t.material = a.get<ToolMaterial>(3);
    t.stickout = a.get<double>(4);
    // The argument's presence is tested before its raw pointer is read. Leaving it out and passing
    // None both keep the coating unset, while an empty string is stored as a coating.
    if (a.has(5) && a.raw(5) != Py_None) t.coating = a.get<NameArg>(5);
    return t;
}

bind::Ref tool_label(const Tool& t) { return str_of(t.label); }
// Tests whether a coating is set, not whether its text is empty, so an empty string comes back as
// a string and not as None.
bind::Ref tool_coating(const Tool& t) { return t.coating ? str_of(*t.coating) : bind::none(); }
// Wraps a new ToolModel around a copy of the parameters, so the object returned is not the one
// passed to the constructor, though the two compare equal unless a value is NaN.
bind::Ref tool_model(const Tool& t) { return bind::wrap(ToolModel{t.params}); }
double tool_diameter(const Tool& t) { return parameter(t.params, "diameter"); }
// A cutting edge height of 15.0 gives 18.0. Without that parameter the height reads as 0.0 and the
// result is 3.0. The stored stickout plays no part.
double tool_default_stickout(const Tool& t) { return parameter(t.params, "cutting_edge_height") + 3.0; }

// The position in this table is the category's numeric value, used both to register the enum and
// to print a tool. Reordering it changes the values seen from Python, and a new name also needs
// its c(n) entry in fill_tool.
constexpr const char* k_category_names[] = {"END_MILL",     "BALL_NOSE", "BULL_NOSE", "CHAMFER",
                                            "DRILL",        "PROBE",     "VBIT",      "SLITTING_SAW",
                                            "REAMER",       "TAP",       "THREAD_MILL", "DOVETAIL"};

PyObject* tool_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<Tool> t(self);
        // The label is quoted for display, and the category is shown by name through the table,
        // which relies on its value being within 0 to 11.
        std::string out = "Tool(label=" + quoted(t->label) + ", category=" +
                          k_category_names[static_cast<int>(t->category)] + ", diameter=";
        append_float_plain(out, tool_diameter(*t));
        out += ')';
        // The label may carry lone surrogates, so the text is decoded by str_of.
        return str_of(out).release();
    }, static_cast<PyObject*>(nullptr));
}

constexpr const char* k_category_doc =
    "Type-safe classification of a tool, for operation-compatibility\n"
    "checks (e.g. chamfering requires ``Chamfer``/``Vbit``, slotting\n"
    "rejects ``Probe``).";

// The line holding only "--" ends the signature. CPython takes the part above it as the text
// signature and shows the rest as the documentation.
constexpr const char* k_model_doc =
    "ToolModel(**kwargs)\n--\n\n"
    "Parametric model describing a tool's geometry.\n\n"
    "A single, hierarchy-free bag of named parameters, made with one keyword\n"
    "argument per parameter::\n\n"
    "    ToolModel(diameter=6.0, shank_diameter=6.0, cutting_edge_height=15.0,\n"
    "              flute_count=3, overall_length=50.0)\n\n"
    "The type-safe classification lives on :class:`Tool` as the\n"
    ":class:`ToolCategory` enum; a ``ToolModel`` only carries measurements,\n"
    "so new geometries need only new parameters and no engine change.\n\n"
    ":param kwargs: One keyword argument per parameter: its name and its value (lengths in mm).";

constexpr const char* k_tool_doc =
    "Tool(label, category, model, material, stickout, coating=None)\n--\n\n"
    "A physical cutting tool.\n\n"
    "Combines a parametric :class:`ToolModel` (measurements), a\n"
    ":class:`ToolCategory` (type-safe classification), a :class:`ToolMaterial`\n"
    "and setup parameters::\n\n"
    "    Tool(\"6mm EM\", ToolCategory.END_MILL, ToolModel(diameter=6.0),\n"
    "         ToolMaterial.CARBIDE, 15.0)";

}  // namespace

// The enums are set up before the classes, since make_tool's arguments and Tool's properties
// convert through them.
void fill_tool(bind::Module& m) {
    // Pairs a table name with its index, so c(0) is END_MILL with value 0 and c(11) is DOVETAIL
    // with value 11.
    const auto c = [](int v) { return bind::EnumMember{k_category_names[v], v}; };
    // Static because EnumSlot keeps a pointer to it that is used long after this function has
    // returned.
    static const bind::EnumType category("kelvane.cnc.tool.ToolCategory", k_category_doc,
                                         {c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), c(9), c(10), c(11)},
                                         /*name_value_properties=*/false, /*hashable=*/false);
    static const bind::EnumType material(
        "kelvane.cnc.tool.ToolMaterial", "Cutting material of a tool.",
        {{"CARBIDE", 0}, {"HSS", 1}, {"HSSE", 2}, {"DIAMOND", 3}, {"CBN", 4}, {"CERAMIC", 5}},
        /*name_value_properties=*/false, /*hashable=*/false);
    // Connects the C++ enum type with its Python type. Until this is set, a conversion to or from
    // ToolCategory has no Python type to work with.
    bind::EnumSlot<ToolCategory>::type = &category;
    bind::EnumSlot<ToolMaterial>::type = &material;
    category.add_to(m);
    material.add_to(m);

    // Registered with init_raw because the keyword names are free, so no fixed argument list could
    // describe them.
    bind::Class<ToolModel> model("kelvane.cnc.tool.ToolModel", k_model_doc);
    model.init_raw<make_model>()
        .method<&model_diameter>("diameter($self)\n--\n\nCutting diameter (mm); ``0.0`` if unspecified.")
        .method<&model_corner_radius>("corner_radius($self)\n--\n\nCorner radius (mm); ``0.0`` if unspecified.")
        .method<&model_cutting_edge_height>(
            "cutting_edge_height($self)\n--\n\nCutting-edge height (mm); ``0.0`` if unspecified.")
        .method<get_parameter>("get_parameter($self, name)\n--\n\nRead a named parameter, or ``None`` if absent."
            "\n\n:param name: The parameter's name.")
        .method<get_parameters>("get_parameters($self)\n--\n\nAll parameters as a ``{name: value}`` dict.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&model_repr))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&model_richcompare))
        .unhashable();
    model.finish(m, "ToolModel");

    bind::Class<Tool> tool("kelvane.cnc.tool.Tool", k_tool_doc);
    // This signature fixes the argument positions that make_tool reads by index, from label at 0
    // to coating at 5, so the two must change together.
    tool.init<make_tool>("Tool(label, category, model, material, stickout, coating=None)")
        .readonly<&tool_label>("label", "The tool's label.")
        .readonly<&Tool::category>("category", "The tool's category.")
        .readonly<&tool_model>("model", "The tool's parametric geometry model.")
        .readonly<&Tool::material>("material", "The tool's cutting material.")
        .readonly<&Tool::stickout>("stickout", "Stickout from the holder (mm).")
        .readonly<&tool_coating>("coating", "The coating, or ``None``.")
        .method<&tool_diameter>("diameter($self)\n--\n\nCutting diameter (mm).")
        .method<&tool_default_stickout>(
            "default_stickout($self)\n--\n\nDefault stickout = cutting edge height + 3 mm safety.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&tool_repr));
    tool.finish(m, "Tool");
}

}  // namespace kelvane::python::cnc
