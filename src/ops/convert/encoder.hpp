#pragma once
// The interface every encoder shares and the one result type they return.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/convert/gcode.hpp"
#include "ops/convert/view.hpp"

namespace kelvane::ops::convert {

// G-code text with its line maps.
using MachineCode = EncodeResult;

// An output slot whose encoder is not part of this build yet: it keeps the later variants' indices.
template <std::size_t Index>
struct ReservedOutput {
    bool operator==(const ReservedOutput&) const = default;
};

// The result of an encoder; the variant's index is the output's kind (MachineCode 0, VertexArrays 1,
// Texture 2, View 3, Scene 4).
using EncodeOutput = std::variant<MachineCode, ReservedOutput<1>, ReservedOutput<2>, RenderResult, ReservedOutput<4>>;

// An immutable value that may encode on several threads at once.  Failures are error texts, never
// exceptions ("cancelled" for a cancelled encode); out of memory throws std::bad_alloc.
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                            const callbacks::Callbacks& callbacks) const = 0;
    // Prefixes the encoder's progress messages and names the pipeline node that runs it.
    virtual std::string_view name() const = 0;
};

// The G-code encoder, "gcode": GcodeSpec::encode as MachineCode.
class GcodeSpecEncoder final : public Encoder {
public:
    explicit GcodeSpecEncoder(GcodeSpec spec) : spec_(std::move(spec)) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(std::move(r.error()));
        return EncodeOutput(std::in_place_index<0>, std::move(*r));
    }
    std::string_view name() const override { return "gcode"; }
    const GcodeSpec& spec() const { return spec_; }

private:
    GcodeSpec spec_;
};

// The view encoder, "view": ViewSpec::encode as View.
class ViewSpecEncoder final : public Encoder {
public:
    explicit ViewSpecEncoder(ViewSpec spec) : spec_(std::move(spec)) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(std::move(r.error()));
        return EncodeOutput(std::in_place_type<RenderResult>, std::move(*r));
    }
    std::string_view name() const override { return "view"; }
    const ViewSpec& spec() const { return spec_; }

private:
    ViewSpec spec_;
};

}  // namespace kelvane::ops::convert
