#pragma once
// The assembler contract: one interface that every toolpath generator implements, the per-face context
// it runs in, the output the execution layer packages from what it wrote, and the non-fatal warnings.
//
// An assembler writes only through its context's tracelet, cuts only its context's face, reports only
// through its callbacks and pushes only into the context's warning and effect sinks.  `assemble`
// returns the start and end poses of what it wrote, or a failure text: exactly "cancelled", or the
// display text of the error that stopped it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "ops/cache_key.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/material/burn.hpp"
#include "ops/material/effect.hpp"
#include "ops/part/part.hpp"
#include "ops/state.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::assembly {

using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
using material::MaterialEffect;
using part::FaceState;

class Tracelet;

// NO_CLEARED_AREA: a finishing pass ran on a face whose cleared area was empty, so it cut a full slot.
// STOCK_LEFT: a face or region was machined, but a run limit stopped it with reachable stock uncut.
enum class AssemblyWarningKind : std::uint8_t { FACE_FAILED = 0, REGION_FAILED = 1, NO_CLEARED_AREA = 2, STOCK_LEFT = 3 };

// "face_failed", "region_failed", "no_cleared_area" or "stock_left".
std::string_view warning_kind_text(AssemblyWarningKind kind);

struct AssemblyWarning {
    AssemblyWarningKind kind = AssemblyWarningKind::FACE_FAILED;
    std::string face_id;  // "" for the default face
    std::string detail;   // the raw, untranslated diagnostic
    std::optional<std::uint64_t> region;  // none for a whole-face failure
    bool operator==(const AssemblyWarning&) const = default;
};

// What one assembler produced over a part, as the pipeline caches it.  Copying copies every field (the
// Ops shares its command buffer until one copy changes).
struct AssemblyOutput {
    std::optional<Point2> source_dimensions;
    std::vector<AssemblyWarning> warnings;
    std::optional<PolygonGroup> cleared_fragments;
    std::optional<std::vector<MaterialEffect>> material_effects;
    Ops ops;
    ToolPose start;
    ToolPose end;
    bool is_scalable = false;
};

// The context of one `assemble` call on one face.  It borrows everything; nothing is owned.
struct AssembleCtx {
    std::optional<Point2> pixels_per_mm;
    std::string face_id;
    // A precomputed region plan, read only by adaptive clearing: the stock the face holds while it
    // assembles, already put in place of its own.
    const part::StockRegion* region_plan = nullptr;
    FaceState& face;
    Tracelet& tracelet;
    const State& state;
    const callbacks::Callbacks& callbacks;
    std::vector<AssemblyWarning>& warnings;
    std::vector<MaterialEffect>& material_effects;
    Point2 size_mm;
    const part::ImageSource* image_source = nullptr;
    material::BurnParams burn_params;
};

using Poses = std::pair<ToolPose, ToolPose>;
using AssembleResult = std::expected<Poses, std::string>;

// A spec seen through the interface: its type and address, for downcasting to the concrete spec.
struct SpecRef {
    const std::type_info* type = nullptr;
    const void* spec = nullptr;
    template <class T>
    const T* get() const {
        return type && *type == typeid(T) ? static_cast<const T*>(spec) : nullptr;
    }
};

inline constexpr std::string_view k_cancelled = "cancelled";

class Assembler {
public:
    virtual ~Assembler() = default;
    virtual AssembleResult assemble(AssembleCtx& ctx) const = 0;
    virtual bool is_scalable() const { return true; }
    virtual std::string_view name() const = 0;
    virtual bool whole_part_only() const { return false; }
    // The output as a cache hit hands it out, and as the cache keeps it: copies by default.  Defined
    // beside the face loop, so that the units that include this header do not each build the copies.
    virtual AssemblyOutput restore_cache(const AssemblyOutput& cached) const;
    virtual AssemblyOutput store_cache(const AssemblyOutput& fresh) const;
    virtual std::unique_ptr<Assembler> boxed_clone() const = 0;
    virtual SpecRef as_any() const = 0;
    // A hash of every field of the assembler's record; none when the record has no key, or holds a callable whose
    // answers are not content: then no two outputs of it count as the same.
    virtual std::optional<std::uint64_t> content_key() const { return std::nullopt; }
    // The radius of the milling tool the record names; none for a record without one.
    virtual std::optional<double> tool_radius() const { return std::nullopt; }
};

// The content key of a spec record: its `cache_key()` unless it holds a callable that is set; none for a
// spec without `cache_key()`.
template <class Spec>
std::optional<std::uint64_t> spec_content_key(const Spec& spec) {
    if constexpr (requires { spec.cache_key(); }) {
        if constexpr (requires { Spec::fields(); })
            if (holds_callable(spec)) return std::nullopt;
        return spec.cache_key();
    } else {
        return std::nullopt;
    }
}

// The spec record's `tool_radius` field; none for a record without one.
template <class Spec>
std::optional<double> spec_tool_radius(const Spec& spec) {
    if constexpr (requires { requires std::is_same_v<decltype(Spec::tool_radius), double>; }) return spec.tool_radius;
    else return std::nullopt;
}

// The assembler of a plain spec record.  The spec supplies `static constexpr std::string_view k_name`,
// optionally `k_scalable`, `k_whole_part_only` and `cache_key()`, and a free
// `assemble_spec(const Spec&, AssembleCtx&)` found by argument-dependent lookup.
template <class Spec>
class SpecAssembler final : public Assembler {
public:
    explicit SpecAssembler(Spec spec) : spec_(std::move(spec)) {}
    AssembleResult assemble(AssembleCtx& ctx) const override { return assemble_spec(spec_, ctx); }
    bool is_scalable() const override {
        if constexpr (requires { Spec::k_scalable; }) return Spec::k_scalable;
        else return true;
    }
    std::string_view name() const override { return Spec::k_name; }
    bool whole_part_only() const override {
        if constexpr (requires { Spec::k_whole_part_only; }) return Spec::k_whole_part_only;
        else return false;
    }
    std::unique_ptr<Assembler> boxed_clone() const override { return std::make_unique<SpecAssembler>(spec_); }
    SpecRef as_any() const override { return {&typeid(Spec), &spec_}; }
    std::optional<std::uint64_t> content_key() const override { return spec_content_key(spec_); }
    std::optional<double> tool_radius() const override { return spec_tool_radius(spec_); }
    const Spec& spec() const { return spec_; }

private:
    Spec spec_;
};

template <class Spec>
std::unique_ptr<Assembler> make_assembler(Spec spec) {
    return std::make_unique<SpecAssembler<Spec>>(std::move(spec));
}

// `ops` unchanged when empty; otherwise a new Ops: a VECTOR_OUTLINE section start with the workpiece id
// and no raster mode, the commands, and the matching section end.
Ops wrap_vector_outline(const Ops& ops, std::string_view workpiece_uid);
// The same section, taken in place by a list that nothing else shares: the commands are not copied.
Ops wrap_vector_outline(Ops&& ops, std::string_view workpiece_uid);

// The progress report before an assembler's work ("{name}: assemble"), then the cancellation test:
// "cancelled" when the callbacks say so.
std::expected<void, std::string> begin_assembly(std::string_view name, const callbacks::Callbacks& callbacks);
// The progress report after it ("{name}: done").
void end_assembly(std::string_view name, const callbacks::Callbacks& callbacks);
// The wrapper of the assemblers that build a separate Ops (custom, frame, contour): begin, build,
// cancellation tested again, the Ops appended to the tracelet as one write, end; zero poses.
template <class Build>
AssembleResult assemble_built_ops(std::string_view name, AssembleCtx& ctx, Build&& build);

// How a run in which no face succeeded fails: with the error texts of the faces that failed, when one did
// (the assembler tests' driver), or with the detail of every warning, the assembler's own included, when
// there is one (the compute node).
enum class FailureJoin : std::uint8_t { FACE_ERRORS, WARNING_DETAILS };

// What one assembler needs to run over the faces of a part; borrowed, nothing owned.
struct FacesJob {
    const Assembler& assembler;
    part::Part& part;
    const State& state;
    const callbacks::Callbacks& callbacks;
    const material::BurnParams& burn_params;
    // Put in place of each face's stock region while the face assembles, then taken out again.
    const part::StockRegion* region_plan = nullptr;
    FailureJoin join = FailureJoin::FACE_ERRORS;
};

// What the faces of one run left behind.
struct FacesRun {
    std::vector<std::string> succeeded;  // in face order
    std::vector<AssemblyWarning> warnings;
    std::vector<MaterialEffect> effects;
    std::optional<ToolPose> start;  // of the first face that succeeded
    ToolPose end;                   // of the last one
    // Set when no face succeeded: the failures joined by "; " in face order, as the job's join rule says.
    std::optional<std::string> failure;

    // The packaged output over `ops`: the part's size when both components are positive, the warnings, the
    // effects (none when empty), the cleared fragments of the faces that succeeded (none when empty), the
    // poses and the assembler's scalability.
    AssemblyOutput into_output(const part::Part& part, Ops ops, const Assembler& assembler) &&;
};

// The faces to run: the named one, the default face for whole-part assemblers, else every face in face
// order.
std::vector<std::string> faces_to_run(const Assembler& assembler, const part::Part& part,
                                      const std::optional<std::string>& face_id);

// The face loop: the state applied to the tracelet first, then a context per face, every face on the one
// tracelet.  A face that fails with anything but "cancelled" leaves the tracelet, the effect sink and its
// cleared area as they were before it and adds a FACE_FAILED warning.  Fails only with "cancelled".
std::expected<FacesRun, std::string> run_faces(const FacesJob& job, std::span<const std::string> face_ids,
                                               Tracelet& tracelet);

// Runs an assembler over a part the way the execution layer does: the faces of `faces_to_run`, one
// tracelet for all of them (`run_faces`).  Fails with "cancelled", or with the failure texts joined by
// "; " when no face succeeded.
std::expected<AssemblyOutput, std::string> assemble_faces(const Assembler& assembler, part::Part& part,
                                                          const State& state, const callbacks::Callbacks& callbacks,
                                                          const material::BurnParams& burn_params,
                                                          const std::optional<std::string>& face_id);
// The same, on a tracelet the caller made (one with a progress callback); it is left as the faces left
// it, and the output's ops are a copy of its ops sharing the commands.
std::expected<AssemblyOutput, std::string> assemble_faces(const Assembler& assembler, part::Part& part,
                                                          const State& state, const callbacks::Callbacks& callbacks,
                                                          const material::BurnParams& burn_params,
                                                          const std::optional<std::string>& face_id,
                                                          Tracelet& tracelet);

}  // namespace kelvane::ops::assembly

#include "ops/assembly/tracelet.hpp"

namespace kelvane::ops::assembly {

template <class Build>
AssembleResult assemble_built_ops(std::string_view name, AssembleCtx& ctx, Build&& build) {
    if (auto started = begin_assembly(name, ctx.callbacks); !started) return std::unexpected(started.error());
    Result<Ops> built = build();
    if (!built) return std::unexpected(built.error().message());
    if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    ctx.tracelet.extend(*built);
    end_assembly(name, ctx.callbacks);
    return Poses{};
}

}  // namespace kelvane::ops::assembly
