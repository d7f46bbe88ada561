#include "ops/assembly/adaptive/assembler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

#include "geo/shape/polygon/measures.hpp"
#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/resume_reach.hpp"
#include "ops/assembly/tracelet.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace {

namespace poly = geo::shape::polygon;

// The disk a seeding just placed in a face whose cleared area was empty: the one fragment's centroid and
// its farthest vertex.  Nothing when the face held fragments before (`was_empty` false) or holds none now.
std::optional<SeedDisk> placed_seed(const FaceState& face, bool was_empty) {
    if (!was_empty || face.cleared.len() != 1) return std::nullopt;
    const geo::Polygon& ring = face.cleared.fragments().front();
    const geo::Point2 c = poly::get_polygon_centroid(ring);
    double radius = 0;
    for (const geo::Point2 v : ring) radius = std::max(radius, std::hypot(v.x - c.x, v.y - c.y));
    return SeedDisk{c, radius};
}

// Whether the commands from the mark on hold a cut: a feed move along the floor at `z` or below it.  A
// walk without one made only its trip to its start (the descent onto it included) and cleared nothing
// there worth a move.
bool cuts_along_floor(const Ops& ops, const TraceletMark& mark, double z) {
    const auto commands = ops.commands();
    Point3 at = mark.last_position;
    for (std::size_t i = mark.ops_len; i < commands.size(); ++i) {
        const OpNode& c = commands[i];
        if (!c.is_moving()) continue;
        if (!std::holds_alternative<MoveTo>(c.category) && c.end.z <= z + 1e-9 && at.z <= z + 1e-9 &&
            (c.end.x != at.x || c.end.y != at.y))
            return true;
        at = c.end;
    }
    return false;
}

// Stock under a seed below this is the polygons' slivers, mm².
constexpr double k_uncut_seed = 0.01;

// Stepper iterations between two polls of the node's cancellation by the walk.
constexpr std::uint32_t k_cancel_poll_interval = 256;

// The walks of one assembly: the settings' own cancellation check and the node's cancellation,
// polled at the first check and then every k_cancel_poll_interval checks (the walk checks once per
// iteration; a poll may call the host).
class Walks {
public:
    Walks(AssembleCtx& ctx, const AdaptiveClearingSpec& spec, const ClearingLimits& limits)
        : ctx_(ctx), spec_(spec), limits_(limits) {
        spec_.cancel_check = [this, own = spec.cancel_check, calls = std::uint32_t{0}]() mutable {
            if (own && own()) return true;
            // Once seen, the node's cancellation answers every later check (the loop that polled it stops,
            // and the walk around it must stop too).
            if (node_cancelled_) return true;
            if (calls++ % k_cancel_poll_interval != 0) return false;
            return node_cancelled_ = ctx_.callbacks.is_cancelled();
        };
    }
    Walks(const Walks&) = delete;
    Walks& operator=(const Walks&) = delete;

    // One walk on the face; a run that a limit ended with stock left, or that found no way into the stock
    // left, becomes a STOCK_LEFT warning.  A first attempt on the whole face (`splits`) fails instead where
    // the resume chain finds nothing: the face is then split into its regions, each walked from its own
    // seed.
    // `seed` is the disk the assembler seeded the face with, which nothing has cut.
    // `landing` the cleared area that tells where the walk may land at a rapid (the walk's own when null).
    Result<Poses> run(FaceState& face, std::optional<std::uint64_t> region, bool splits = false,
                      std::optional<SeedDisk> seed = std::nullopt, const part::ClearedArea* landing = nullptr) {
        ClearingEnd end;
        ClearingLimits limits = limits_;
        limits.reach_stock = !splits;
        limits.keep_moves_without_pose = !splits;
        limits.uncut_seed = seed;
        limits.landing_cut = landing;
        Result<Poses> r = adaptive_clearing(face, ctx_.tracelet, spec_, ctx_.state, end, limits);
        if (r)
            if (std::optional<std::string> left = stock_left_warning(end, spec_))
                ctx_.warnings.push_back({AssemblyWarningKind::STOCK_LEFT, ctx_.face_id, std::move(*left), region});
        return r;
    }
    // Whether the node's cancellation stopped a walk (a cancellation the settings' own check answered is a
    // failed walk like any other).
    bool node_cancelled() const { return node_cancelled_; }

private:
    AssembleCtx& ctx_;
    AdaptiveClearingSpec spec_;
    const ClearingLimits& limits_;
    bool node_cancelled_ = false;
};

}  // namespace

AssembleResult AdaptiveClearingAssembler::assemble(AssembleCtx& ctx) const {
    const std::string_view n = name();
    if (auto started = begin_assembly(n, ctx.callbacks); !started) return std::unexpected(started.error());
    // Settings the walk refuses fail the node: every region would fail for them alike, and the job would
    // finish having cut nothing.
    if (std::optional<std::string> refused = refused_clearing_parameter(spec_)) return std::unexpected(*refused);
    Walks walks(ctx, spec_, limits_);
    Poses poses;
    if (ctx.region_plan) {
        Result<Poses> r = walks.run(ctx.face, std::nullopt);
        if (!r) return std::unexpected(r.error().message());
        poses = *r;
    } else {
        const bool unseeded = ctx.face.cleared.is_empty();
        ctx.face.seed_from_largest_circle(spec_.tool_radius);
        const std::size_t commands_before = ctx.tracelet.ops().size();
        Result<Poses> r = walks.run(ctx.face, std::nullopt, true, placed_seed(ctx.face, unseeded));
        if (r) {
            poses = *r;
        } else if (walks.node_cancelled()) {
            return std::unexpected(std::string(k_cancelled));
        } else {
            const auto walked = assemble_regions(ctx, r.error().message());
            if (!walked) return std::unexpected(walked.error());
            poses = walked->value_or(Poses{});
            // The whole-face attempt's moves come first: the output starts where they do, so that a join
            // to it lands where the tool really begins; with no region walk after them, it ends where
            // they end.
            const auto commands = ctx.tracelet.ops().commands();
            for (std::size_t i = commands_before; i < commands.size(); ++i)
                if (commands[i].is_moving()) {
                    poses.first = ToolPose{commands[i].end, poses.first.heading};
                    if (!*walked) poses.second = ToolPose{ctx.tracelet.last_position(), 0.0};
                    break;
                }
        }
    }
    if (!ctx.face.cleared.is_empty())
        ctx.material_effects.push_back(material::VectorEffect{ctx.face.cleared.copy_fragments(), std::nullopt, spec_.target_z});
    end_assembly(n, ctx.callbacks);
    return poses;
}

std::expected<std::optional<Poses>, std::string> AdaptiveClearingAssembler::assemble_regions(
    AssembleCtx& ctx, const std::string& whole_face_error) const {
    // The whole-face attempt stays: its moves in the tracelet, its cleared material in the face.
    const part::StockRegion& stock = ctx.face.stock_region;
    const std::vector<feature::Region> regions =
        find_regions_(stock.boundary, stock.islands, spec_.tool_radius, spec_.area_tolerance);
    Walks walks(ctx, spec_, limits_);
    if (regions.empty()) {
        // No region to split into: the walk goes on over the whole face from what the first attempt cut,
        // entering the stock its resume chain missed from above.
        Result<Poses> again = walks.run(ctx.face, std::nullopt);
        if (!again) return std::unexpected(walks.node_cancelled() ? std::string(k_cancelled) : whole_face_error);
        return std::optional<Poses>(*again);
    }
    std::optional<ToolPose> start;
    ToolPose end;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const feature::Region& region = regions[i];
        FaceState scoped = ctx.face.scoped_to(region.polygon);
        const bool unseeded = scoped.cleared.is_empty();
        scoped.seed_circle(region.entry_pt, region.r_max, spec_.tool_radius);
        // A seed over stock the face's earlier cuts took (whose fragments lie mostly elsewhere) is cut.
        std::optional<SeedDisk> seed = placed_seed(scoped, unseeded);
        if (seed && !(uncut_under(ctx.face.cleared, scoped.cleared.fragments(), scoped.cleared.stock(scoped.stock_region)) >
                      k_uncut_seed))
            seed.reset();
        const TraceletMark mark = ctx.tracelet.mark();
        const std::size_t commands_before = mark.ops_len;
        Result<Poses> r = walks.run(scoped, i, false, seed, &ctx.face.cleared);
        if (r && !cuts_along_floor(ctx.tracelet.ops(), mark, spec_.target_z)) {
            // Nothing left in the region that the walk would cut: its trip there is air, and its landing
            // relies on the cleared set's tolerances.  The region is left as the face has it.
            ctx.tracelet.cut_back(mark);
            if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
            continue;
        }
        // What the region's walk cut joins the face's cleared set at once: the copies of the later regions,
        // their seed checks and their landings see it.
        ctx.face.cleared.cut(scoped.cleared.fragments());
        if (walks.node_cancelled()) return std::unexpected(std::string(k_cancelled));
        if (!r) {
            ctx.warnings.push_back({AssemblyWarningKind::REGION_FAILED, ctx.face_id, r.error().message(), i});
            // A walk that failed after its moves leaves the tool where they end: the next step joins
            // from there, not from the last region that succeeded.
            if (start && ctx.tracelet.ops().size() != commands_before)
                end = ToolPose{ctx.tracelet.last_position(), end.heading};
        } else {
            if (!start) start = r->first;
            end = r->second;
        }
        if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    }
    // Each region's walk stops once what it can reach of its own stock is below the area tolerance; what
    // they leave together may be more than that on the face.  One more walk goes on over the whole face
    // from there, entering what is left from above as when there are no regions; it is undone, moves and
    // cuts, when it fails or finds nothing to cut.
    FaceState rest = ctx.face.clone();
    const TraceletMark mark = ctx.tracelet.mark();
    Result<Poses> r = walks.run(rest, std::nullopt);
    if (walks.node_cancelled()) {
        ctx.tracelet.cut_back(mark);
        return std::unexpected(std::string(k_cancelled));
    }
    if (r && cuts_along_floor(ctx.tracelet.ops(), mark, spec_.target_z)) {
        ctx.face.cleared = std::move(rest.cleared);
        if (!start) start = r->first;
        end = r->second;
    } else {
        ctx.tracelet.cut_back(mark);
    }
    if (!start) return std::optional<Poses>();
    return std::optional<Poses>(Poses{*start, end});
}

AssemblyOutput AdaptiveClearingAssembler::store_cache(const AssemblyOutput& fresh) const {
    AssemblyOutput copy = fresh;
    copy.ops.edit_commands();  // the shared list copied into one of its own
    return copy;
}

std::unique_ptr<Assembler> make_assembler(AdaptiveClearingSpec spec) {
    return std::make_unique<AdaptiveClearingAssembler>(std::move(spec));
}

}  // namespace kelvane::ops::assembly::adaptive
