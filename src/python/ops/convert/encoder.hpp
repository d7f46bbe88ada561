#pragma once
// The encoder objects of kelvane.ops.convert: EncodeOutput, Encoder, GcodeSpec and PythonEncoder, and
// the conversion of a Python Encoder into a core encoder that the execution layer runs.
#include <memory>
#include <string>

#include "ops/convert/encoder.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::convert {

namespace core = ::kelvane::ops::convert;

// A Python EncodeOutput: a shared reference to an immutable core output, so wrapping one copies nothing.
struct PyEncodeOutput {
    std::shared_ptr<const core::EncodeOutput> value;
};

// The spec objects a Python Encoder can hold.
struct PyGcodeSpec {
    bind::Ref dialect;  // a GcodeDialectSpec
    std::string context_json;
};
struct PyPythonEncoderSpec {
    bind::Ref callable;
    std::string name;
};

// A Python Encoder: the spec object it was made with.
struct PyEncoder {
    bind::Ref spec;
    // A new core encoder for the spec (GcodeSpec, VertexSpec, SceneSpec, TextureSpec, ViewSpec, then
    // PythonEncoder; a subclass counts as its class);
    // TypeError "Unknown encoder spec type: {}" with the qualified type name for anything else.  Needs
    // the interpreter lock.
    std::unique_ptr<core::Encoder> into_core() const;
};

// An encoder whose work is a Python callable taking an Ops and returning an EncodeOutput.  It holds the
// interpreter lock for the whole encode, so callables never run in parallel.
class PythonEncoder final : public core::Encoder {
public:
    PythonEncoder(bind::Ref callable, std::string name) : callable_(std::move(callable)), name_(std::move(name)) {}
    ~PythonEncoder() override;
    std::expected<core::EncodeOutput, std::string> encode(
        const ::kelvane::ops::Ops& ops, const ::kelvane::ops::callbacks::Callbacks& callbacks) const override;
    std::string_view name() const override { return name_; }

private:
    bind::Ref callable_;
    std::string name_;
};

// A new Python EncodeOutput sharing `value`.
bind::Ref wrap_output(std::shared_ptr<const core::EncodeOutput> value);

// The dict of Ops.to_gcode: "text" and the two packed little-endian int32 maps; OverflowError "G-code
// line maps exceed the signed 32-bit range" when they do not fit.
bind::Ref machine_code_dict(const core::MachineCode& code);

// The Python objects a long encoding is written into, so nothing is copied out of the result: a str
// not yet written for the text and, where OpLineRange has the packed layout (little-endian), the
// bytearray of the line ranges.  Null Refs and an empty room for a job too short for it to pay.
struct OutputRoom {
    bind::Ref text;
    bind::Ref ranges;
    core::TextRoom room;
};
OutputRoom new_output_room(std::size_t commands);
// The same dict from what the encoder left in `out`: the str cut to the text when it is ASCII (else the
// text decoded as UTF-8), the ranges' bytearray and the owners made from the ranges; whatever the
// encoder did not leave there comes from `code`.
bind::Ref machine_code_dict(const core::MachineCode& code, OutputRoom out);

// Registration in the module's class order: EncodeOutput first, the rest after GcodeDialectSpec.
void add_encode_output(bind::Module& m);
void add_encoder_classes(bind::Module& m);
// The parameter classes of the preview encoders (vertex_arrays.cpp, texture.cpp), registered by
// add_encoder_classes at their places.
void add_vertex_spec(bind::Module& m);
void add_texture_spec(bind::Module& m);

}  // namespace kelvane::python::ops::convert
