// kelvane.geo.Geometry (its class, slots and constructor; the methods are in the family files) and the
// read-only command classes.
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Command;
using core::Geometry;

// One C++ type per command class, each holding the core command.
template <Command::Kind K>
struct Typed {
    // K takes no part in the data: it only makes the four instances distinct C++ types, which lets
    // each have its own Python class. Nothing here checks that c.kind equals K; command_object
    // keeps the two in step.
    Command c;
};
using MoveObj = Typed<Command::Kind::Move>;
using LineObj = Typed<Command::Kind::Line>;
using ArcObj = Typed<Command::Kind::Arc>;
using BezierObj = Typed<Command::Kind::Bezier>;

// The slots read the value without a borrow: nothing they do can release the GIL or run Python code.
const Geometry& peek(PyObject* self) { return bind::value_of<Geometry>(self); }

// Takes no values from the call: a new Geometry starts empty and is filled by the path builders.
Geometry construct(PyTypeObject*, const bind::Call&) { return Geometry{}; }

Py_ssize_t len_slot(PyObject* self) { return static_cast<Py_ssize_t>(peek(self).commands.size()); }

PyObject* repr_slot(PyObject* self) {
    // An exception must not reach the interpreter from a slot, so a failure comes back as null,
    // which CPython reads as an error.
    return bind::guard(
        [&]() -> PyObject* {
            const Geometry& g = peek(self);
            // The end points count as meeting within 1e-12, so a path closed up to rounding noise
            // of that size is still shown as closed.
            const bool closed = core::is_closed(g.commands, 1e-12);
            return PyUnicode_FromFormat("<Geometry commands=%zu closed=%s>", g.commands.size(),
                                        closed ? "true" : "false");
        },
        static_cast<PyObject*>(nullptr));
}

Py_hash_t hash_slot(PyObject* self) {
    // The core's hash is reinterpreted as signed, so large values turn negative. CPython reserves
    // -1 as the error result of a hash slot, so a hash of -1 is returned as -2, while 5 stays 5.
    auto h = static_cast<Py_hash_t>(static_cast<std::int64_t>(core::hash_commands(peek(self).commands)));
    return h == -1 ? -2 : h;
}

PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    return bind::guard(
        [&]() -> PyObject* {
            if (op == Py_EQ) {
                // Both operands are checked before peek reads them as geometries. NotImplemented
                // lets Python ask the other operand and then fall back to identity, so geometry ==
                // 3 ends as False instead of raising.
                if (!bind::is_instance<Geometry>(self) || !bind::is_instance<Geometry>(other))
                    return Ref::borrow(Py_NotImplemented).release();
                return bind::to_py(peek(self) == peek(other)).release();
            }
            // Going through the full == keeps the two operators consistent when a subclass
            // overrides __eq__.
            if (op == Py_NE) {
                // The negation of whatever Python answers for ==, reflected operands included.
                const Ref eq = bind::own(PyObject_RichCompare(self, other, Py_EQ));
                // The answer of == may be an arbitrary object, not just a bool, and asking for its
                // truth can run code that raises. The result is then -1 with the Python error
                // already set, which the throw passes on.
                const int truth = PyObject_IsTrue(eq.get());
                if (truth < 0) throw bind::Error{};
                return bind::to_py(!truth).release();
            }
            // Reached for <, <=, > and >=: geometries have no order, and Python raises TypeError
            // if the other operand declines too.
            return Ref::borrow(Py_NotImplemented).release();
        },
        static_cast<PyObject*>(nullptr));
}

constexpr const char* k_class_doc =
    "Geometry()\n--\n\n"
    "A sequence of geometric commands (Move, Line, Arc, Bezier).\n\n"
    "The primary building block for vector geometry in kelvane.\n"
    "Geometry objects can be constructed procedurally, parsed from SVG,\n"
    "or obtained by converting an :class:`~kelvane.ops.Ops` sequence.";

}  // namespace

// Written as !(t > 0) so that NaN, which compares false, is refused too. The value comes back
// unchanged, so a caller can check and use it in one expression.
double step_tolerance(double t) {
    if (!(t > 0)) bind::raise(PyExc_ValueError, "tolerance must be a positive number");
    return t;
}

Ref wrap_geometry(Geometry g, PyTypeObject* type) { return bind::wrap<Geometry>(std::move(g), type); }

// The Python object holds its own Command, so it does not follow later changes to the geometry it
// came from.
Ref command_object(const Command& c) {
    switch (c.kind) {
        case Command::Kind::Move:
            return bind::wrap(MoveObj{c});
        case Command::Kind::Line:
            return bind::wrap(LineObj{c});
        case Command::Kind::Arc:
            return bind::wrap(ArcObj{c});
        case Command::Kind::Bezier:
            return bind::wrap(BezierObj{c});
    }
    // Reached only if kind holds none of the four values. Without a default label, compilers can
    // warn here when a new kind is added.
    return bind::none();
}

Ref commands_to_list(std::span<const Command> commands) {
    Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(commands.size())));
    // PyList_New leaves the slots null and PyList_SET_ITEM takes over the reference, hence
    // release. If one command fails to wrap, the half-filled list is still freed properly, since
    // list deallocation accepts null slots.
    for (std::size_t i = 0; i < commands.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), command_object(commands[i]).release());
    return list;
}

// Subclassing is allowed, and from_points is handed the class it was called on, so a subclass gets
// instances of its own type from it.
void register_geometry_class(bind::Module& geo) {
    GeometryClass c("kelvane.geo.Geometry", k_class_doc, {.subclassable = true});
    c.init<construct>("Geometry()")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .slot(Py_tp_hash, reinterpret_cast<void*>(&hash_slot))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot))
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot));
    // The five families add their methods to the same class object, and finish comes after them
    // because it creates the type from what has been collected.
    add_building(c);
    add_queries(c);
    add_edits(c);
    add_contours(c);
    add_dictionary_form(c);
    c.finish(geo, "Geometry");
}

// Each attribute is a path of two member pointers, first the held command and then its field, as
// in c.end. A class exposes just the fields its kind uses: center_offset appears on Arc alone, the
// control points on Bezier alone.
void register_command_classes(bind::Module& geo) {
    bind::Class<MoveObj> move("kelvane.geo.Move", "A rapid-move command with an endpoint but no cutting.");
    move.readonly<&MoveObj::c, &Command::end>("end", "Endpoint of the move in 3D space.");
    move.finish(geo, "Move");

    bind::Class<LineObj> line("kelvane.geo.Line", "A straight-line cutting command.");
    line.readonly<&LineObj::c, &Command::end>("end", "Endpoint of the line in 3D space.");
    line.finish(geo, "Line");

    bind::Class<ArcObj> arc("kelvane.geo.Arc", "A circular-arc cutting command.");
    arc.readonly<&ArcObj::c, &Command::end>("end", "Endpoint of the arc in 3D space.")
        .readonly<&ArcObj::c, &Command::center_offset>("center_offset", "Centre offset from the start point (3D).")
        .readonly<&ArcObj::c, &Command::normal>("normal",
                                                "Plane normal of the arc. A positive Z component means CCW in XY.")
        .readonly<&ArcObj::c, &Command::clockwise>("clockwise",
                                                   "Whether the arc is clockwise (computed from the normal).");
    arc.finish(geo, "Arc");

    bind::Class<BezierObj> bezier("kelvane.geo.Bezier", "A cubic-Bezier curve cutting command.");
    bezier.readonly<&BezierObj::c, &Command::end>("end", "Endpoint of the curve in 3D space.")
        .readonly<&BezierObj::c, &Command::control1>("control1", "First control point in 3D space.")
        .readonly<&BezierObj::c, &Command::control2>("control2", "Second control point in 3D space.");
    bezier.finish(geo, "Bezier");
}

}  // namespace kelvane::python::geo
