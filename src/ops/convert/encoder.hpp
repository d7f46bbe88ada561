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
#include "ops/convert/scene.hpp"
#include "ops/convert/texture.hpp"
#include "ops/convert/vertex_arrays.hpp"
#include "ops/convert/view.hpp"

namespace kelvane::ops::convert {

// G-code text with its line maps.
using MachineCode = EncodeResult;
// A compiled 3D scene.
using Scene = CompiledSceneData;

// The result of an encoder; the variant's index is the output's kind: MachineCode 0, VertexArrays 1,
// Texture 2, View 3, Scene 4.  Encoders build their alternative by type.
using EncodeOutput = std::variant<MachineCode, VertexArrays, Texture, RenderResult, Scene>;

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
        return EncodeOutput(std::in_place_type<MachineCode>, std::move(*r));
    }
    std::string_view name() const override { return "gcode"; }
    const GcodeSpec& spec() const { return spec_; }

private:
    GcodeSpec spec_;
};

// The vertex-array encoder, "vertex": VertexSpec::encode as VertexArrays.
class VertexSpecEncoder final : public Encoder {
public:
    explicit VertexSpecEncoder(VertexSpec spec = {}) : spec_(spec) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(std::move(r.error()));
        return EncodeOutput(std::in_place_type<VertexArrays>, std::move(*r));
    }
    std::string_view name() const override { return "vertex"; }

private:
    VertexSpec spec_;
};

// The texture encoder, "texture": TextureSpec::encode as Texture.
class TextureSpecEncoder final : public Encoder {
public:
    explicit TextureSpecEncoder(TextureSpec spec) : spec_(spec) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(std::move(r.error()));
        return EncodeOutput(std::in_place_type<Texture>, std::move(*r));
    }
    std::string_view name() const override { return "texture"; }
    const TextureSpec& spec() const { return spec_; }

private:
    TextureSpec spec_;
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

// The scene encoder, "scene3d": SceneSpec::encode as Scene.
class SceneSpecEncoder final : public Encoder {
public:
    explicit SceneSpecEncoder(SceneSpec spec) : spec_(std::move(spec)) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(std::move(r.error()));
        return EncodeOutput(std::in_place_type<Scene>, std::move(*r));
    }
    std::string_view name() const override { return "scene3d"; }
    const SceneSpec& spec() const { return spec_; }

private:
    SceneSpec spec_;
};

}  // namespace kelvane::ops::convert
