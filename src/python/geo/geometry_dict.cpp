// The dictionary form of kelvane.geo.Geometry: what to_dict writes and everything from_dict accepts, and
// the methods built on it (pickling, copying).
#include <cmath>

#include "python/bind/registry.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Command;
using core::Point3;

void set_float(PyObject* list, Py_ssize_t i, double v) {
    PyList_SET_ITEM(list, i, bind::own(PyFloat_FromDouble(v)).release());
}

Ref point_list(Point3 p) {
    Ref l = bind::own(PyList_New(3));
    set_float(l.get(), 0, p.x);
    set_float(l.get(), 1, p.y);
    set_float(l.get(), 2, p.z);
    return l;
}

// A number is anything the interpreter turns into a float (float, int, bool, objects with __float__ or
// __index__), but never a str.  A conversion failure (an int too large) makes it not a number.
bool as_number(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyUnicode_Check(o) || PyBytes_Check(o)) return false;
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    if (!PyLong_Check(o) && !PyFloat_Check(o) && !(nm && (nm->nb_float || nm->nb_index))) return false;
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

// Item i of a list, held: reading a number may run Python code that changes the list.  Null past the end.
Ref list_item(PyObject* list, Py_ssize_t i) {
    return i < PyList_GET_SIZE(list) ? Ref::borrow(PyList_GET_ITEM(list, i)) : Ref();
}

// Items [from, from + n) of a list, all numbers (the size is read again for every item).
bool numbers(PyObject* list, Py_ssize_t from, Py_ssize_t n, double* out) {
    if (PyList_GET_SIZE(list) < from + n) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = list_item(list, from + i);
        if (!item || !as_number(item.get(), out[i])) return false;
    }
    return true;
}

// A tuple of exactly n numbers.
bool tuple_numbers(PyObject* o, Py_ssize_t n, double* out) {
    if (!o || !PyTuple_Check(o) || PyTuple_GET_SIZE(o) != n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!as_number(PyTuple_GET_ITEM(o, i), out[i])) return false;
    return true;
}

void read_list_command(PyObject* item, core::Geometry& g) {
    if (PyList_GET_SIZE(item) < 4) return;
    const Ref tag = list_item(item, 0);
    if (!PyUnicode_Check(tag.get())) return;
    double e[3];
    if (!numbers(item, 1, 3, e)) return;
    if (PyUnicode_GetLength(tag.get()) != 1) return;
    const Py_UCS4 c = PyUnicode_READ_CHAR(tag.get(), 0);
    const Point3 end{e[0], e[1], e[2]};
    double v[6];
    switch (c) {
        case 'M':
            g.move_to(e[0], e[1], e[2]);
            return;
        case 'L':
            g.line_to(e[0], e[1], e[2]);
            return;
        case 'A': {
            if (!numbers(item, 4, 2, v)) return;
            if (numbers(item, 6, 4, v + 2)) {
                g.arc_to_3d(end, {v[0], v[1], v[2]}, {v[3], v[4], v[5]});
                return;
            }
            double cw = 1.0;
            bool clockwise = true;
            if (const Ref flag = list_item(item, 6); flag && as_number(flag.get(), cw)) clockwise = cw > 0.5;
            g.arc_to(e[0], e[1], v[0], v[1], clockwise, e[2]);
            return;
        }
        case 'B':
            if (numbers(item, 4, 6, v)) {
                g.bezier_to({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, end);
            } else if (numbers(item, 4, 4, v)) {
                g.bezier_to({v[0], v[1], 0}, {v[2], v[3], 0}, end);
            }
            return;
        default:
            return;
    }
}

// The value under `key`, held (converting another value may run Python code that changes the dict);
// null when missing.  A key lookup that raises (an unhashable key cannot occur here) is cleared.
Ref get(PyObject* d, const char* key) { return Ref::borrow(PyDict_GetItemString(d, key)); }

void read_dict_command(PyObject* item, core::Geometry& g) {
    const Ref type = get(item, "type");
    if (!type || !PyUnicode_Check(type.get())) return;
    double e[3] = {0, 0, 0};
    const Ref end = get(item, "end");
    if (!tuple_numbers(end.get(), 3, e)) {
        e[2] = 0;
        if (!tuple_numbers(end.get(), 2, e)) return;
    }
    const char* name = PyUnicode_AsUTF8(type.get());
    if (!name) {
        PyErr_Clear();
        return;
    }
    const std::string_view t(name);
    if (t == "MoveToCommand") {
        g.move_to(e[0], e[1], e[2]);
    } else if (t == "LineToCommand") {
        g.line_to(e[0], e[1], e[2]);
    } else if (t == "ArcToCommand") {
        double c[2];
        bool have = tuple_numbers(get(item, "center").get(), 2, c);
        if (!have) have = tuple_numbers(get(item, "center_offset").get(), 2, c);
        const Ref cw = get(item, "clockwise");
        if (!have || !cw || !PyBool_Check(cw.get())) return;
        g.arc_to(e[0], e[1], c[0], c[1], cw.get() == Py_True, e[2]);
    } else if (t == "BezierToCommand" || t == "CurveToCommand") {
        double c1[3], c2[3];
        if (!tuple_numbers(get(item, "control1").get(), 3, c1) || !tuple_numbers(get(item, "control2").get(), 3, c2))
            return;
        g.bezier_to({c1[0], c1[1], c1[2]}, {c2[0], c2[1], c2[2]}, {e[0], e[1], e[2]});
    } else if (t == "ClosePathCommand") {
        g.close_path();
    }
}

}  // namespace

Ref geometry_to_dict(const core::Geometry& g) {
    PyObject* k_m = bind::Registry::name("M");
    PyObject* k_l = bind::Registry::name("L");
    PyObject* k_a = bind::Registry::name("A");
    PyObject* k_b = bind::Registry::name("B");
    Ref d = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(d.get(), "last_move_to", point_list(g.last_move_to).get()));
    bind::check_status(PyDict_SetItemString(d.get(), "uniform_scalable", g.uniform_scalable ? Py_True : Py_False));
    const auto n = static_cast<Py_ssize_t>(g.commands.size());
    Ref cmds = bind::own(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Command& c = g.commands[static_cast<std::size_t>(i)];
        const bool full = c.is_arc() || c.is_bezier();
        Ref l = bind::own(PyList_New(full ? 10 : 4));
        PyObject* tag = c.kind == Command::Kind::Move ? k_m
                        : c.kind == Command::Kind::Line ? k_l
                        : c.is_arc()                     ? k_a
                                                         : k_b;
        PyList_SET_ITEM(l.get(), 0, Ref::borrow(tag).release());
        set_float(l.get(), 1, c.end.x);
        set_float(l.get(), 2, c.end.y);
        set_float(l.get(), 3, c.end.z);
        if (full) {
            set_float(l.get(), 4, c.p1.x);
            set_float(l.get(), 5, c.p1.y);
            set_float(l.get(), 6, c.p1.z);
            set_float(l.get(), 7, c.p2.x);
            set_float(l.get(), 8, c.p2.y);
            set_float(l.get(), 9, c.p2.z);
        }
        PyList_SET_ITEM(cmds.get(), i, l.release());
    }
    bind::check_status(PyDict_SetItemString(d.get(), "commands", cmds.get()));
    return d;
}

core::Geometry geometry_from_dict(PyObject* data) {
    core::Geometry g;
    // The __float__ / __index__ of an exotic number may change the dict or any list under us: every list,
    // command and value is held while it is read, and list sizes are read again at every step.
    if (const Ref cmds = get(data, "commands"); cmds && PyList_Check(cmds.get())) {
        g.commands.reserve(static_cast<std::size_t>(PyList_GET_SIZE(cmds.get())));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cmds.get()); ++i) {
            const Ref item = list_item(cmds.get(), i);
            if (PyList_Check(item.get()))
                read_list_command(item.get(), g);
            else if (PyDict_Check(item.get()))
                read_dict_command(item.get(), g);
        }
    }
    // The stored fields win over what replaying the commands left behind, so a dictionary written by
    // to_dict gives back an equal value.
    if (const Ref lm = get(data, "last_move_to");
        lm && !PyUnicode_Check(lm.get()) && !PyBytes_Check(lm.get()) && PySequence_Check(lm.get())) {
        Ref fast = Ref::steal(PySequence_Fast(lm.get(), ""));
        if (!fast) {
            PyErr_Clear();
        } else {
            double v[3];
            bool ok = PySequence_Fast_GET_SIZE(fast.get()) >= 3;
            Py_ssize_t read = 0;
            bind::for_each_item(fast.get(), [&](PyObject* item) {
                double x = 0;
                if (ok) ok = as_number(item, x);
                if (ok && read < 3) v[read] = x;
                ++read;
            });
            if (ok && read >= 3) g.last_move_to = {v[0], v[1], v[2]};
        }
    }
    if (const Ref us = get(data, "uniform_scalable"); us && PyBool_Check(us.get()))
        g.uniform_scalable = us.get() == Py_True;
    return g;
}

namespace {

using core::Geometry;

PyTypeObject* as_type(PyObject* cls) { return reinterpret_cast<PyTypeObject*>(cls); }

bind::Out copy_geometry(const bind::Call& a) {
    return wrap_geometry(*bind::Shared<Geometry>(a.self));
}

// copy.copy / copy.deepcopy go through the dictionary form, so that a subclass is rebuilt by its own
// to_dict/from_dict; a plain Geometry is plain data and copied directly.  The memo of __deepcopy__ is
// not needed: a geometry holds no Python objects.
bind::Out copy_through_dict(const bind::Call& a) {
    if (Py_TYPE(a.self) == bind::type_of<Geometry>()) return wrap_geometry(*bind::Shared<Geometry>(a.self));
    Ref d = bind::own(PyObject_CallMethod(a.self, "to_dict", nullptr));
    return bind::own(PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(a.self)), "from_dict", "O", d.get()));
}

bind::Out to_dict(const bind::Call& a) {
    return geometry_to_dict(*bind::Shared<Geometry>(a.self));
}

bind::Out from_dict(const bind::Call& a) {
    PyObject* data = a.get<bind::DictObject>(0);
    return wrap_geometry(geometry_from_dict(data), as_type(a.self));
}

bind::Out reduce_ex(const bind::Call& a) {
    (void)a.get<long long>(0);
    Ref from_dict_fn = bind::own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(a.self)), "from_dict"));
    // A subclass may carry more in its own to_dict.
    Ref d = Py_TYPE(a.self) == bind::type_of<Geometry>() ? geometry_to_dict(*bind::Shared<Geometry>(a.self))
                                                      : bind::own(PyObject_CallMethod(a.self, "to_dict", nullptr));
    return bind::tuple_of(from_dict_fn, bind::tuple_of(d));
}

}  // namespace

void add_dictionary_form(GeometryClass& c) {
    c.method<copy_geometry>("copy($self)\n--\n\nA new geometry with the same commands and state.\n\n"
            ":returns: Geometry\n:complexity: O(n)")
        .method<copy_through_dict>("__copy__($self)\n--\n\nA copy of the geometry.")
        .method<copy_through_dict, 1>("__deepcopy__($self, memo)\n--\n\nA copy of the geometry."
            "\n\n:param memo: The copy memo (not read).")
        .method<to_dict>("to_dict($self)\n--\n\nThe dictionary form.\n\n"
            ":returns: dict with last_move_to, uniform_scalable and commands\n:complexity: O(n)")
        .class_method<from_dict>(
            "from_dict($cls, data)\n--\n\nA geometry from its dictionary form; malformed entries are "
            "skipped.\n\n:param data: dict.\n:returns: Geometry\n:complexity: O(n)")
        .method<reduce_ex>("__reduce_ex__($self, protocol)\n--\n\nPickle through the dictionary form.\n\n"
            ":param protocol: Pickle protocol (unused).");
}

}  // namespace kelvane::python::geo
