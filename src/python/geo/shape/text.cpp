// kelvane.geo.shape.text
#include "geo/shape/text/text.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace text_core = ::kelvane::geo::shape::text;
using bind::Ref;

// The Python FontConfig: the four font fields plus the host's own dictionary.
struct FontConfigValue {
    // The text calls read this part only. Python sees its fields as read-only, whereas the
    // dictionary in extra can be changed at any time through the attribute.
    text_core::FontDescription font;
    bind::Ref extra;  // a dict, owned
};

using Value = FontConfigValue;
using bind::Ref;

// These names are reserved: to_dict writes them from the fields and from_dict reads them into the
// fields, so neither takes them as extra items. A new font field needs an entry here, in both
// functions and in equal.
const char* const k_font_keys[] = {"font_family", "font_size", "bold", "italic"};

// Needs a str, because PyUnicode_CompareWithASCIIString does not check the type of its first
// argument. Both callers run check_key first.
bool is_font_key(PyObject* key) {
    for (const char* k : k_font_keys)
        if (PyUnicode_CompareWithASCIIString(key, k) == 0) return true;
    return false;
}

// The key of an extra item must be a str; anything else is the binding layer's str type error.
void check_key(PyObject* key) {
    // PyUnicode_Check also accepts subclasses of str, so such keys pass and may bring their own
    // hash and comparison code.
    if (!PyUnicode_Check(key)) bind::raise_not_instance(key, "str");
}

Ref new_dict() { return bind::own(PyDict_New()); }

Ref make(text_core::FontDescription font, Ref extra) { return bind::wrap(Value{std::move(font), std::move(extra)}); }

// Each new object gets a dictionary of its own, so settings added to one FontConfig do not show up
// in another. The defaults are spelled out here, while from_dict and text_to_geometry start from a
// default FontDescription; the two sets of defaults have to agree.
Value make_value(PyTypeObject*, const bind::Call& a) {
    text_core::FontDescription f;
    f.family = a.get<std::string>(0, std::string("sans-serif"));
    f.size = a.get<double>(1, 10.0);
    f.bold = a.get<bool>(2, false);
    f.italic = a.get<bool>(3, false);
    return Value{std::move(f), new_dict()};
}

// ---- dictionary form -----------------------------------------------------------------------

bind::Out to_dict(const bind::Call& a) {
    bind::Shared<Value> v(a.self);
    Ref d = new_dict();
    // PyDict_SetItemString takes its own reference to the value, so the Ref passed in can drop its
    // one on return. check_status turns a failed insertion into an exception.
    auto set = [&](const char* key, Ref value) { bind::check_status(PyDict_SetItemString(d.get(), key, value.get())); };
    set("font_family", bind::to_py(v->font.family));
    set("font_size", bind::to_py(v->font.size));
    set("bold", bind::to_py(v->font.bold));
    set("italic", bind::to_py(v->font.italic));
    // Python code can put any key into extra, font keys and non-str keys included, so both are
    // dealt with here. With extra {"bold": "x", "color": 1} the result takes "bold" from the field
    // and copies only "color". A key that is not a str ends the call with an error and d is
    // released.
    bind::for_each_dict_item(v->extra.get(), [&](PyObject* key, PyObject* value) {
        check_key(key);
        if (is_font_key(key)) return;  // the field wins
        bind::check_status(PyDict_SetItem(d.get(), key, value));
    });
    return d;
}

bind::Out from_dict(const bind::Call& a) {
    if (a.raw(0) == Py_None) return make({}, new_dict());
    PyObject* data = a.get<bind::DictObject>(0);
    text_core::FontDescription f;
    // A value of the wrong type gives the default, silently.  Values are held while read: a number's
    // __float__ may change the dict.
    const auto value_of = [&](const char* key) { return Ref::borrow(PyDict_GetItemString(data, key)); };
    if (const Ref o = value_of("font_family"); o && PyUnicode_Check(o.get())) {
        Py_ssize_t n = 0;
        if (const char* s = PyUnicode_AsUTF8AndSize(o.get(), &n))
            f.family.assign(s, static_cast<std::size_t>(n));
        else
            PyErr_Clear();
    }
    // Ints and objects with __float__ are accepted as well as floats. PyFloat_AsDouble returns
    // -1.0 on failure, but -1.0 can also be a real value, so only a pending error marks the
    // failure. It must be cleared, or it would surface in a later call.
    if (const Ref o = value_of("font_size"); o && !PyUnicode_Check(o.get())) {
        double x = PyFloat_AsDouble(o.get());
        if (x == -1.0 && PyErr_Occurred())
            PyErr_Clear();
        else
            f.size = x;
    }
    // Only True and False count. A value such as 1 is ignored and the default stays.
    if (const Ref o = value_of("bold"); o && PyBool_Check(o.get())) f.bold = o.get() == Py_True;
    if (const Ref o = value_of("italic"); o && PyBool_Check(o.get())) f.italic = o.get() == Py_True;
    Ref extra = new_dict();
    // A font key is skipped here even when its value was refused above. {"font_size": "12",
    // "color": "red"} gives the default size and an extra of {"color": "red"}.
    bind::for_each_dict_item(data, [&](PyObject* key, PyObject* value) {
        check_key(key);
        if (is_font_key(key)) return;
        bind::check_status(PyDict_SetItem(extra.get(), key, value));
    });
    return make(std::move(f), std::move(extra));
}

// ---- copies --------------------------------------------------------------------------------

// Copies keep every extra item (the host's settings are not only strings); the items are shared.
Ref shallow_copy(PyObject* self) {
    // The new object has its own dictionary with the same value objects. A key added to the copy
    // stays out of the original, but a change inside a shared list shows in both.
    bind::Shared<Value> v(self);
    return make(v->font, bind::own(PyDict_Copy(v->extra.get())));
}

bind::Out copy_fn(const bind::Call& a) {
    return shallow_copy(a.self);
}

bind::Out copy_protocol(const bind::Call& a) {
    return shallow_copy(a.self);
}

// A deep copy gives the new object its own copies of the extra values as well.
bind::Out deepcopy_protocol(const bind::Call& a) {
    bind::Shared<Value> v(a.self);
    Ref copy_module = bind::own(PyImport_ImportModule("copy"));
    Ref deepcopy = bind::own(PyObject_GetAttrString(copy_module.get(), "deepcopy"));
    PyObject* memo = a.raw(0);
    // Null ends the argument list of PyObject_CallFunctionObjArgs, so with None as memo the call
    // is deepcopy(extra). A given memo is passed on, which lets objects shared with the rest of a
    // larger deep copy stay shared in the result.
    Ref extra = bind::own(PyObject_CallFunctionObjArgs(deepcopy.get(), v->extra.get(),
                                                       memo == Py_None ? nullptr : memo, nullptr));
    // extra has to be a dict, since the other functions pass it to PyDict calls without checking.
    // A memo supplied by the caller can make deepcopy return something else; the shallow copy then
    // stands in.
    if (!PyDict_Check(extra.get())) extra = bind::own(PyDict_Copy(v->extra.get()));
    return make(v->font, std::move(extra));
}

// ---- text metrics --------------------------------------------------------------------------
// Text calls run with the interpreter lock released: the first one builds the font database, which
// can take long (or wait on a file the font library opens), and other threads must keep running;
// concurrent first calls wait for that build without holding the lock.

bind::Out get_text_width(const bind::Call& a) {
    std::string text = a.get<std::string>(0);
    // The font is copied out while the interpreter lock is held. The call below runs without the
    // lock, so it may use only the local text and font and no Python object.
    const text_core::FontDescription font = bind::Shared<Value>(a.self)->font;
    return bind::without_gil([&] { return text_core::get_text_width(text, font); }).value_or(0.0);
}

bind::Out get_text_position(const bind::Call& a) {
    std::string text = a.get<std::string>(0);
    // Converted here, before the lock is released, because reading an argument touches Python
    // objects.
    auto index = a.get<std::uint64_t>(1);
    const text_core::FontDescription font = bind::Shared<Value>(a.self)->font;
    return bind::without_gil([&] { return text_core::get_text_position(text, index, font); }).value_or(0.0);
}

bind::Out get_font_metrics(const bind::Call& a) {
    const text_core::FontDescription font = bind::Shared<Value>(a.self)->font;
    // An empty result becomes a default FontMetrics, so the tuple always has three numbers and no
    // exception signals a missing font.
    text_core::FontMetrics m = bind::without_gil([&] { return text_core::get_font_metrics(font); }).value_or(text_core::FontMetrics{});
    return bind::tuple_of(m.ascent, m.descent, m.height);
}

// ---- comparison, hash, repr ----------------------------------------------------------------

// Number of items whose key and value are both str.
Py_ssize_t count_text_items(PyObject* d) {
    Py_ssize_t pos = 0, n = 0;
    PyObject *key, *value;
    // PyDict_Next gives borrowed references and needs a dict that does not change during the walk.
    // The type checks run no Python code, so no snapshot is needed here.
    while (PyDict_Next(d, &pos, &key, &value))
        if (PyUnicode_Check(key) && PyUnicode_Check(value)) ++n;
    return n;
}

// The two dicts agree as maps of their str-to-str items.  The lookup in `b` hashes and compares keys
// (str subclasses may run Python code), so `a` is walked through a snapshot and each match is held.
bool same_text_items(PyObject* a, PyObject* b) {
    // Equal counts make a walk in one direction enough. Without this test {"x": "1"} would match
    // {"x": "1", "y": "2"}, since each item of the first is found in the second. Items that are
    // not str to str do not count: {"n": 5} matches an empty dict.
    if (count_text_items(a) != count_text_items(b)) return false;
    bool same = true;
    bind::for_each_dict_item(a, [&](PyObject* key, PyObject* value) {
        // The callback cannot stop the walk, so after the first mismatch the remaining items are
        // passed over without a lookup.
        if (!same || !PyUnicode_Check(key) || !PyUnicode_Check(value)) return;
        const Ref other = Ref::borrow(PyDict_GetItemWithError(b, key));
        if (!other) {
            // A null result means either a missing key or a lookup that failed in Python code.
            // Only the pending error tells them apart, and it must reach the caller instead of
            // reading as unequal.
            if (PyErr_Occurred()) throw bind::Error{};
            same = false;
            return;
        }
        if (!PyUnicode_Check(other.get())) {
            same = false;
            return;
        }
        int eq = PyUnicode_Compare(value, other.get());
        // PyUnicode_Compare returns -1 both for "less than" and for an error, hence the second
        // test.
        if (eq == -1 && PyErr_Occurred()) throw bind::Error{};
        same = eq == 0;
    });
    return same;
}

bool equal(PyObject* a, PyObject* b) {
    // Another type gives a plain False and not NotImplemented, so == does not go on to ask the
    // other object. a needs no check, as the slot is called with an instance of this type there.
    if (!bind::is_instance<Value>(b)) return false;
    bind::Shared<Value> x(a), y(b);
    return x->font.family == y->font.family && x->font.size == y->font.size && x->font.bold == y->font.bold &&
           x->font.italic == y->font.italic && same_text_items(x->extra.get(), y->extra.get());
}

PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    return bind::guard(
        [&]() -> PyObject* {
            if (op == Py_EQ) return bind::to_py(equal(a, b)).release();
            if (op == Py_NE) {
                // != goes through the full == protocol and inverts its answer, so a subclass with
                // its own __eq__ gets a matching !=.
                Ref eq = bind::own(PyObject_RichCompare(a, b, Py_EQ));
                int truth = bind::check_status(PyObject_IsTrue(eq.get()));
                return bind::to_py(truth == 0).release();
            }
            // Ordering operators end here, and Python raises its usual TypeError when the other
            // side has no answer either. A slot must return a new reference, which borrow followed
            // by release provides.
            return Ref::borrow(Py_NotImplemented).release();
        },
        static_cast<PyObject*>(nullptr));
}

Py_hash_t hash(PyObject* self) {
    return bind::guard(
        [&]() -> Py_hash_t {
            auto h = static_cast<Py_hash_t>(text_core::font_description_hash(bind::Shared<Value>(self)->font));
            // CPython reserves -1 from a hash slot for errors, so that value is moved to -2. extra
            // takes no part in the hash: changing it leaves the hash as it was, and objects that
            // differ only there may collide, which equal then settles.
            return h == -1 ? -2 : h;
        },
        static_cast<Py_hash_t>(-1));
}

PyObject* repr(PyObject* self) {
    return bind::guard(
        [&] { return bind::to_py(text_core::font_description_repr(bind::Shared<Value>(self)->font)).release(); },
        static_cast<PyObject*>(nullptr));
}

bind::Out text_to_geometry(const bind::Call& a) {
    std::string t = a.get<std::string>(0);
    text_core::FontDescription font;
    // The first star opens the optional and the second the shared handle. The font is copied
    // because the handle ends with this statement, before the lock is released.
    if (auto fc = a.get_optional<bind::Shared<Value>>(1)) font = (**fc).font;
    auto outline = bind::without_gil([&] { return text_core::text_to_geometry(t, font); });
    // Moving the result lets value_or hand over the outline without copying it; with no outline a
    // new empty Geometry is wrapped.
    return bind::wrap(std::move(outline).value_or(::kelvane::geo::Geometry{}));
}

constexpr const char* k_class_doc =
    "FontConfig(family=..., size=10.0, bold=False, italic=False)\n--\n\n"
    "A font description: family, size in points, bold and italic, plus a free dictionary `extra` of the\n"
    "host's own text settings (not used by any text operation).\n\n"
    ":param family: family name, looked up literally; default \"sans-serif\".\n"
    ":param size: size in points.\n"
    ":param bold: ask for weight 700.\n"
    ":param italic: ask for the italic style.";

}  // namespace

void fill_text(bind::Module& m) {
    bind::Class<Value> c("kelvane.geo.shape.text.FontConfig", k_class_doc);
    // extra can hold any object, even its own FontConfig, so the collector has to see it to free
    // such cycles. The clear function puts in a new empty dict and not null, so code that still
    // reaches the object during a collection finds a dict. Py_VISIT relies on the parameter names
    // visit and arg.
    c.init<make_value>("FontConfig(family='sans-serif', size=10.0, bold=False, italic=False)")
        .gc(+[](const Value& v, visitproc visit, void* arg) -> int {
                Py_VISIT(v.extra.get());
                return 0;
            },
            +[](Value& v) { v.extra = bind::own(PyDict_New()); })
        .readonly<&Value::font, &text_core::FontDescription::family>("family", "Family name.")
        .readonly<&Value::font, &text_core::FontDescription::family>("font_family", "Family name (same as `family`).")
        .readonly<&Value::font, &text_core::FontDescription::size>("size", "Size in points.")
        .readonly<&Value::font, &text_core::FontDescription::size>("font_size", "Size in points (same as `size`).")
        .readonly<&Value::font, &text_core::FontDescription::bold>("bold", "Whether weight 700 is asked for.")
        .readonly<&Value::font, &text_core::FontDescription::italic>("italic", "Whether the italic style is asked for.")
        .readonly<&Value::extra>("extra", "The host's own settings: this object's dictionary, not a copy.")
        .method<to_dict>("to_dict($self, /)\n--\n\nDictionary form: \"font_family\", \"font_size\", \"bold\", \"italic\", "
                "then the items of `extra`\n(whose keys must be str; the four font keys are never taken from it).\n\n"
                ":returns: a new dict.")
        .static_method<from_dict>("from_dict(data)\n--\n\nBuild a FontConfig from its dictionary form.\n\n"
                       ":param data: a dict or None.  A missing or mistyped font value gives its default; every "
                       "other\n    item (its key must be a str) goes into `extra`.\n:returns: a new FontConfig.")
        .method<copy_fn>("copy($self, /)\n--\n\nA new FontConfig with the same fields and a new `extra` holding the same "
                "items.\n\n:returns: the copy.")
        .method<copy_protocol>("__copy__($self, /)\n--\n\nCopy-protocol support: entities carrying a FontConfig (e.g.\n"
                "sketch text boxes) must be deep-copyable.")
        .method<deepcopy_protocol>("__deepcopy__($self, _memo)\n--\n\nA copy whose `extra` values are deep copies.\n\n"
                ":param _memo: the deep-copy memo.\n:returns: the copy.")
        .method<get_text_width>("get_text_width($self, text)\n--\n\nAdvance width of a text in this font.\n\n"
                ":param text: the text, one line.\n:returns: width in mm; 0.0 when no font can be used.")
        .method<get_text_position>("get_text_position($self, text, index)\n--\n\nHorizontal offset of a character index in a "
                "text.\n\n:param text: the text.\n:param index: character index (non-negative); past the end "
                "gives the whole width.\n:returns: offset in mm; 0.0 when no font can be used.")
        .method<get_font_metrics>("get_font_metrics($self, /)\n--\n\nAscent, descent and height of this font.\n\n"
                ":returns: (ascent, descent, height) in mm, descent negative below the baseline; "
                "(0.0, 0.0, 0.0)\n    when no font can be used.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare))
        .slot(Py_tp_hash, reinterpret_cast<void*>(&hash))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr));
    c.finish(m, "FontConfig");
    m.def<text_to_geometry>("text_to_geometry(text, font_config=None)\n--\n\nOutline geometry of one line of text in a system "
          "font.\n\n:param text: the text.\n:param font_config: a FontConfig, or None for sans-serif at 10 "
          "points.\n:returns: a new Geometry in mm (baseline y = 0, first character at x = 0); empty when no "
          "font\n    can be used.");

}

}  // namespace kelvane::python::geo::shape
