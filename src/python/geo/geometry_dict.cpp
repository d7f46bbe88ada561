// The dictionary form of kelvane.geo.Geometry: what to_dict writes and everything from_dict accepts.
#include <cmath>

#include "python/geo/geometry.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Command;
using core::Point3;

PyObject* letter(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw bind::Error{};
    return o;  // kept for the life of the process
}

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

// Items [from, from + n) of a list, all numbers.
bool numbers(PyObject* list, Py_ssize_t from, Py_ssize_t n, double* out) {
    if (PyList_GET_SIZE(list) < from + n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!as_number(PyList_GET_ITEM(list, from + i), out[i])) return false;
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
    PyObject* tag = PyList_GET_ITEM(item, 0);
    if (!PyUnicode_Check(tag)) return;
    double e[3];
    if (!numbers(item, 1, 3, e)) return;
    if (PyUnicode_GetLength(tag) != 1) return;
    const Py_UCS4 c = PyUnicode_READ_CHAR(tag, 0);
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
            if (PyList_GET_SIZE(item) > 6 && as_number(PyList_GET_ITEM(item, 6), cw)) clockwise = cw > 0.5;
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

// Borrowed; null when missing.  A key lookup that raises (an unhashable key cannot occur here) is cleared.
PyObject* get(PyObject* d, const char* key) {
    PyObject* v = PyDict_GetItemString(d, key);
    return v;
}

void read_dict_command(PyObject* item, core::Geometry& g) {
    PyObject* type = get(item, "type");
    if (!type || !PyUnicode_Check(type)) return;
    double e[3] = {0, 0, 0};
    PyObject* end = get(item, "end");
    if (!tuple_numbers(end, 3, e)) {
        e[2] = 0;
        if (!tuple_numbers(end, 2, e)) return;
    }
    const char* name = PyUnicode_AsUTF8(type);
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
        bool have = tuple_numbers(get(item, "center"), 2, c);
        if (!have) have = tuple_numbers(get(item, "center_offset"), 2, c);
        PyObject* cw = get(item, "clockwise");
        if (!have || !cw || !PyBool_Check(cw)) return;
        g.arc_to(e[0], e[1], c[0], c[1], cw == Py_True, e[2]);
    } else if (t == "BezierToCommand" || t == "CurveToCommand") {
        double c1[3], c2[3];
        if (!tuple_numbers(get(item, "control1"), 3, c1) || !tuple_numbers(get(item, "control2"), 3, c2)) return;
        g.bezier_to({c1[0], c1[1], c1[2]}, {c2[0], c2[1], c2[2]}, {e[0], e[1], e[2]});
    } else if (t == "ClosePathCommand") {
        g.close_path();
    }
}

}  // namespace

Ref geometry_to_dict(const core::Geometry& g) {
    static PyObject* k_m = letter("M");
    static PyObject* k_l = letter("L");
    static PyObject* k_a = letter("A");
    static PyObject* k_b = letter("B");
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
        PyList_SET_ITEM(l.get(), 0, Py_NewRef(tag));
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
    if (PyObject* cmds = get(data, "commands"); cmds && PyList_Check(cmds)) {
        g.commands.reserve(static_cast<std::size_t>(PyList_GET_SIZE(cmds)));
        // The list may not change under us: nothing here calls back into Python code that could mutate it
        // except __float__ / __index__ of exotic numbers, so re-read the size each turn.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cmds); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(cmds, i));
            if (PyList_Check(item.get()))
                read_list_command(item.get(), g);
            else if (PyDict_Check(item.get()))
                read_dict_command(item.get(), g);
        }
    }
    // The stored fields win over what replaying the commands left behind, so a dictionary written by
    // to_dict gives back an equal value.
    if (PyObject* lm = get(data, "last_move_to"); lm && !PyUnicode_Check(lm) && !PyBytes_Check(lm) &&
                                                  PySequence_Check(lm)) {
        Ref fast = Ref::steal(PySequence_Fast(lm, ""));
        if (!fast) {
            PyErr_Clear();
        } else {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
            PyObject** items = PySequence_Fast_ITEMS(fast.get());
            double v[3];
            bool ok = n >= 3;
            for (Py_ssize_t i = 0; ok && i < n; ++i) {
                double x;
                ok = as_number(items[i], x);
                if (ok && i < 3) v[i] = x;
            }
            if (ok) g.last_move_to = {v[0], v[1], v[2]};
        }
    }
    if (PyObject* us = get(data, "uniform_scalable"); us && PyBool_Check(us)) g.uniform_scalable = us == Py_True;
    return g;
}

}  // namespace kelvane::python::geo
