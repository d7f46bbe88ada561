// Ops.to_gcode: a kelvane.ops.Ops as G-code text with its packed line maps.
#include <string>

#include "ops/convert/encode_context.hpp"
#include "ops/convert/gcode.hpp"
#include "python/ops/convert/encoder.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

namespace enc = ::kelvane::ops::convert;

// Gathers every input while the GIL is held, encodes without it, and builds the result dict once
// it is held again. The encoding lambda uses only C++ locals prepared beforehand, so it needs no
// Python object.
bind::Out to_gcode(const bind::Call& a) {
    OpsRead self(a.self);
    const auto dialect = a.get<bind::Shared<enc::GcodeDialectSpec>>(0);
    bind::Ref context_dict = bind::Ref::borrow(a.get<bind::DictObject>(1));
    bind::Ref json = bind::own(PyImport_ImportModule("json"));
    // The context goes through JSON text, so a value that json.dumps refuses fails here, before
    // the encoder starts.
    bind::Ref text = bind::own(PyObject_CallMethod(json.get(), "dumps", "O", context_dict.get()));
    if (!PyUnicode_Check(text.get())) bind::raise(PyExc_ValueError, "Failed to serialise dict to JSON");
    Py_ssize_t n = 0;
    // The UTF-8 buffer belongs to the str in text, which therefore has to stay alive until the
    // parser has read it. The length n counts bytes, not characters.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!utf8) bind::throw_error();
    const enc::EncodeContext context = bind::unwrap(enc::parse_encode_context({utf8, static_cast<std::size_t>(n)}));
    // The encoder gets a dialect value of its own, since other Python threads may run while the
    // GIL is released.
    const enc::GcodeDialectSpec own_dialect = *dialect;
    const core::Ops own_ops = core::Ops::sharing(*self);
    // The output room is made before the GIL is released, sized from the command count. When
    // out.text is empty, the encoder gets a null pointer instead of a room.
    convert::OutputRoom out = convert::new_output_room(own_ops.size());
    // unwrap stands outside without_gil, so an encoder error becomes a Python exception only after
    // the GIL is back.
    const auto result = bind::unwrap(bind::without_gil([&] {
        return enc::encode_gcode(own_ops, own_dialect, context, ::kelvane::ops::callbacks::NoCallbacks{},
                                 out.text ? &out.room : nullptr);
    }));
    return convert::machine_code_dict(result, std::move(out));
}

}  // namespace

void add_gcode_encoding(OpsClass& c) {
    c.method<to_gcode>(
        "to_gcode($self, dialect, context_dict)\n--\n\n"
        "Encode this sequence as G-code.\n\n"
        "The first move states every axis it carries (X, Y, Z where the machine has it, and\n"
        "its extra axes), and so does the first after a line whose effect on the position is\n"
        "unknown (a tool change, a custom line, a macro, a work coordinate system): a\n"
        "controller starts wherever the head was left. Later moves leave out the words\n"
        "that do not change when the dialect's ``omit_unchanged_coords`` is set.\n\n"
        ":param dialect: A GcodeDialectSpec naming the controller's templates.\n"
        ":param context_dict: The encoding context as a JSON-serialisable dict.\n"
        ":returns: A dict with \"text\" (str), \"op_to_machine_code\" (bytearray, two\n"
        "    little-endian int32 per command: first line and line count) and\n"
        "    \"machine_code_to_op\" (bytearray, one little-endian int32 per line: the\n"
        "    owning command, -1 for none).\n"
        ":raises ValueError: when the context does not read.\n"
        ":raises RuntimeError: with the encoder's error text.\n"
        ":raises OverflowError: when the line maps exceed the signed 32-bit range.");
}

}  // namespace kelvane::python::ops
