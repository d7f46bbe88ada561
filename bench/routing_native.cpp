// The resume travel and the resume search without the Python layer, on a scene written by
// bench/bench_routing.py (lines "B x y ..." boundary, "I x y ..." island, "C x y ..." cleared ring,
// "P ax ay bx by" route, "S x y heading" stalled pose).  Prints, one per line:
//   hits_us        the direct test alone: SweepObstacles::hits on each route's two-point path
//   emit_us        emit_resume_travel per route
//   frontier_share the share of emit_resume_travel spent in the frontier strategy
//   try_resume_median_us, try_resume_fresh_median_us (each call on a fresh copy of the face),
//   cut_area_split_us, and "share <label> <count>" per answering strategy
// With a second argument --profile, the profiler's sections follow; with --resume, only the try_resume rows
// run (for a profiler's record of the resume search alone).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/part/part.hpp"
#include "prof/prof.hpp"

#include "best_of.hpp"

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::bench::best_of;

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    Polygon boundary;
    std::vector<Polygon> islands, cleared;
    std::vector<std::pair<Point2, Point2>> routes;
    std::vector<Point3> stalled;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ss(line);
        char kind = 0;
        ss >> kind;
        std::vector<double> v;
        for (double x; ss >> x;) v.push_back(x);
        Polygon p;
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) p.push_back({v[i], v[i + 1]});
        if (kind == 'B') boundary = p;
        if (kind == 'I') islands.push_back(p);
        if (kind == 'C') cleared.push_back(p);
        if (kind == 'P') routes.push_back({{v[0], v[1]}, {v[2], v[3]}});
        if (kind == 'S') stalled.push_back({v[0], v[1], v[2]});
    }
    const auto part = kelvane::ops::part::Part::from_polygons_initial(boundary, islands, cleared, {200, 120});
    const auto& face = *part.face("");
    adaptive::AdaptiveClearingSpec spec;  // r = 3, target_z = -5
    const double r = spec.tool_radius;
    const bool resume_only = argc > 2 && std::string(argv[2]) == "--resume";
    if (resume_only) routes.clear();

    // The direct test alone, on the obstacles emit_resume_travel builds.
    const auto obstacles = adaptive::travel_obstacles(face.cleared, face, r);
    const auto bounds = kelvane::geo::shape::polygon::compute_polygon_bounds(obstacles);
    const kelvane::geo::shape::polygon::SweepObstacles sweep(obstacles, bounds);
    volatile int sink = 0;
    const double hits = best_of(5, [&] {
        for (const auto& [a, b] : routes) {
            const Point2 path[2] = {a, b};
            sink = sink + sweep.hits(path, r);
        }
    });
    if (!resume_only) std::printf("hits_us %.4f\n", hits / routes.size() * 1e6);

    const double emit = best_of(3, [&] {
        for (const auto& [a, b] : routes) {
            kelvane::ops::assembly::Tracelet t;
            auto res = adaptive::emit_resume_travel(t, face.cleared, nullptr, {a.x, a.y, -5}, {b.x, b.y, -5}, face, spec);
            sink = sink + static_cast<int>(res.has_value());
        }
    });
    if (!resume_only) std::printf("emit_us %.3f\n", emit / routes.size() * 1e6);

    // The frontier strategy's own time on the routes where the straight move collides.
    const kelvane::geo::Polygon& stock = face.stock_region.boundary;
    const adaptive::RouteRequest req{spec, obstacles, bounds, face, nullptr, &stock, &sweep, &face.cleared};
    double frontier = 0;
    for (const auto& [a, b] : routes) {
        std::uint8_t d = 0;
        if (adaptive::routing_chain().entries[0].strategy->find_route(req, {a.x, a.y, -5}, {b.x, b.y, -5}, d)) continue;
        const auto t0 = std::chrono::steady_clock::now();
        (void)adaptive::routing_chain().entries[1].strategy->find_route(req, {a.x, a.y, -5}, {b.x, b.y, -5}, d);
        frontier += seconds_since(t0);
    }
    if (!resume_only) std::printf("frontier_share %.4f\n", frontier / emit);

    // try_resume on stalled poses, with the fixed records of the Python entry.
    const auto valid = face.cleared.envelope(face.stock_region, r);
    kelvane::ops::cut::StepperOptions opts;
    opts.valid_area = valid;
    opts.step_length = 0.6;
    opts.radius = r;
    opts.target_area_pd = kelvane::ops::cut::target_area_per_distance(r, 1.5, 0.6);
    opts.max_deflection = 30.0 * std::numbers::pi / 180.0;
    opts.dir_sign = -1.0;
    std::map<std::string, int> shares;
    // The median time of one try_resume per stalled pose; `fresh` runs each on a new copy of the face
    // (made outside the timing), so that nothing is reused from an earlier call, as when the clearing loop
    // has cut between two resumes.
    const auto median_resume = [&](bool fresh) {
        std::vector<double> times;
        for (const Point3& s : stalled) {
            std::optional<kelvane::ops::part::FaceState> copy;
            if (fresh) copy.emplace(face.clone());
            const auto tool = adaptive::Tool::make({s.x, s.y, -5}, s.z, r);
            const adaptive::ResumeContext ctx{spec, opts, copy ? *copy : face, {}, {}, 1.5, 0.6, nullptr,
                                              {s.x, s.y, -5}, s.z, -1, {s.x, s.y, -5}};
            adaptive::ResumeOutcomes o{};
            adaptive::ResumeDetails d{};
            adaptive::ResumeCandidates c{};
            const auto t0 = std::chrono::steady_clock::now();
            const auto res = adaptive::try_resume(ctx, tool, o, d, c);
            times.push_back(seconds_since(t0));
            if (fresh) continue;
            std::string label = "none";
            for (const auto& e : adaptive::resume_chain().entries)
                if (static_cast<std::uint8_t>(e.tag) == res.source) label = std::string(e.strategy->label());
            ++shares[label];
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2] * 1e6;
    };
    // Repeats for a profiler's record (KELVANE_BENCH_RESUME_REPEATS, default 20).
    const char* reps = std::getenv("KELVANE_BENCH_RESUME_REPEATS");
    // KELVANE_BENCH_RESUME_FRESH=0 or 1 repeats only the shared or only the fresh rows.
    const char* fresh_only = std::getenv("KELVANE_BENCH_RESUME_FRESH");
    if (resume_only)
        for (int i = 0, n = reps ? std::atoi(reps) : 20; i < n; ++i) {
            if (!fresh_only || fresh_only[0] == '0') (void)median_resume(false);
            if (!fresh_only || fresh_only[0] == '1') (void)median_resume(true);
        }
    std::printf("try_resume_median_us %.3f\n", median_resume(false));
    std::printf("try_resume_fresh_median_us %.3f\n", median_resume(true));
    for (const auto& [k, v] : shares) std::printf("share %s %d\n", k.c_str(), v);

    // One fresh cut_area_split per stalled pose (the unit of the try_resume goal).
    std::size_t k = 0;
    const double split = best_of(5, [&] {
        for (const Point3& s : stalled) {
            const double dx = 0.6 * std::cos(s.z + 1e-3 * static_cast<double>(++k)), dy = 0.6 * std::sin(s.z);
            sink = sink + static_cast<int>(face.cleared.cut_area_split({s.x, s.y}, {s.x + dx, s.y + dy}, r).total > 0);
        }
    });
    std::printf("cut_area_split_us %.3f\n", split / stalled.size() * 1e6);
    if (argc > 2 && std::string(argv[2]) == "--profile") kelvane::prof::prof_report();
    return 0;
}
