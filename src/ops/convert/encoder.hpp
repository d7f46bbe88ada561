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

// An encoder made of a spec: Spec::encode, its result stored as the Output alternative and its failure
// passed on as the error's text.
template <class Spec, class Output, const char* Name>
class SpecEncoder final : public Encoder {
public:
    explicit SpecEncoder(Spec spec = {}) : spec_(std::move(spec)) {}
    std::expected<EncodeOutput, std::string> encode(const Ops& ops,
                                                    const callbacks::Callbacks& callbacks) const override {
        auto r = spec_.encode(ops, callbacks);
        if (!r) return std::unexpected(r.error().message());
        return EncodeOutput(std::in_place_type<Output>, std::move(*r));
    }
    std::string_view name() const override { return Name; }
    const Spec& spec() const { return spec_; }

private:
    Spec spec_;
};

inline constexpr char k_gcode_encoder_name[] = "gcode";
inline constexpr char k_vertex_encoder_name[] = "vertex";
inline constexpr char k_texture_encoder_name[] = "texture";
inline constexpr char k_view_encoder_name[] = "view";
inline constexpr char k_scene_encoder_name[] = "scene3d";

using GcodeSpecEncoder = SpecEncoder<GcodeSpec, MachineCode, k_gcode_encoder_name>;
using VertexSpecEncoder = SpecEncoder<VertexSpec, VertexArrays, k_vertex_encoder_name>;
using TextureSpecEncoder = SpecEncoder<TextureSpec, Texture, k_texture_encoder_name>;
using ViewSpecEncoder = SpecEncoder<ViewSpec, RenderResult, k_view_encoder_name>;
using SceneSpecEncoder = SpecEncoder<SceneSpec, Scene, k_scene_encoder_name>;

}  // namespace kelvane::ops::convert
