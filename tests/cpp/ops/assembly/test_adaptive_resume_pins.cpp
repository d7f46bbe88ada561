// The resume search and the resume travel pinned bit for bit on a few scenes: the chosen poses, the
// outcome, detail and candidate arrays, the route sources and details and every travel point.  The
// clearing loop relies on these answers, so a faster path must give exactly the same ones.  The
// recorded answers live in tests/data/adaptive/resume_pins.txt; KELVANE_REGENERATE_FIXTURES=1 rewrites it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "geo/algo/medial_axis.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/part/part.hpp"

namespace test_adaptive_resume_pins {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace adaptive = kelvane::ops::assembly::adaptive;
namespace cut = kelvane::ops::cut;
using kelvane::ops::ToolPose;
using kelvane::ops::part::Part;

// Three scenes are built, and each is fed first through the travel router and then through the
// resume search, every answer appended as one text line to a single shared Record. The test then
// compares that text with the fixture line by line. Order matters throughout: the generator's
// draws decide the islands scene, and in a pass over the stalled poses each found resume is handed
// to the later searches. Reordering scenes, loops or draws therefore changes the expected text
// even when the searched code is untouched.
Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon octagon(double cx, double cy, double r) {
    Polygon p;
    for (int k = 0; k < 8; ++k) p.push_back({cx + r * std::cos(k * std::numbers::pi / 4), cy + r * std::sin(k * std::numbers::pi / 4)});
    return p;
}

// A fixed generator (the standard distributions may differ between libraries).
struct Lcg {
    std::uint64_t s;
    double next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence is the same on
        // every platform.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fit a double exactly, so the result lies in [0, 1) with no rounding.
        return static_cast<double>(s >> 11) * 0x1p-53;
    }
    double in(double a, double b) { return a + (b - a) * next(); }
};

struct Record {
    std::ostringstream out;
    // Writes the bit pattern, not a decimal: 1.0 becomes 3ff0000000000000, and 0.0 and -0.0 come
    // out different.
    void f(double v) {
        // A space, 16 hex digits and the terminator take 18 of the 24 bytes.
        char buf[24];
        std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
        out << buf;
    }
    void p(Point3 q) { f(q.x), f(q.y), f(q.z); }
    template <std::size_t N>
    void bytes(const std::array<std::uint8_t, N>& a) {
        // Without the int conversion a uint8_t would be streamed as a character.
        for (auto b : a) out << ' ' << int(b);
    }
};

struct Scene {
    std::string name;
    Part part;
    // When empty, both recorders skip their pass with an axis, so the scene yields fewer lines.
    std::optional<adaptive::MedialAxis> axis;
    std::vector<std::pair<Point2, Point2>> routes;
    std::vector<Point3> stalled;  // x, y, heading
};

// The bench's pocket: 200 x 120 with 20 islands, its lower half and three fingers cleared.
Scene pocket_with_islands() {
    const Polygon boundary = rect(0, 0, 200, 120);
    PolygonGroup islands;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) islands.push_back(octagon(20 + 40 * i, 15 + 30 * j, 4.0));
    const PolygonGroup cleared{rect(2, 2, 198, 60), rect(30, 60, 50, 110), rect(90, 60, 110, 110), rect(150, 60, 170, 110)};
    Scene s{"islands", Part::from_polygons_initial(boundary, islands, cleared, {200, 120}), std::nullopt, {}, {}};
    PolygonGroup holes;
    // The octagons run counter-clockwise like the boundary; reading them backwards gives the axis
    // computation holes of opposite winding. The part above gets them unreversed.
    for (const Polygon& i : islands) holes.push_back({i.rbegin(), i.rend()});
    auto axis = adaptive::MedialAxis::compute(boundary, holes, 0.0, 1.0);
    if (axis) s.axis = std::move(*axis);
    // Points in the cleared ground, some close to the islands and the frontier.
    Lcg g{7};
    const auto cleared_point = [&]() -> Point2 {
        const Polygon& c = cleared[static_cast<std::size_t>(g.next() * 4) % 4];
        // c[0] is the low corner and c[2] the high one, so the finger from x = 30 to 50 gives x in
        // 33 to 47. Braces evaluate left to right, which fixes the draw of x before y. The islands
        // are not tested, so a point may fall on one.
        return {g.in(c[0].x + 3, c[2].x - 3), g.in(c[0].y + 3, c[2].y - 3)};
    };
    for (int k = 0; k < 60; ++k) s.routes.push_back({cleared_point(), cleared_point()});
    // These draws follow the 360 of the routes (60 routes, two points each, three draws a point),
    // so changing the number of routes moves every stalled pose.
    for (int k = 0; k < 24; ++k) {
        const Point2 p = cleared_point();
        s.stalled.push_back({p.x, p.y, g.in(-std::numbers::pi, std::numbers::pi)});
    }
    return s;
}

// An L-shaped pocket cleared along its medial axis by a narrow strip: routes go by the axis or lift.
Scene l_pocket() {
    const Polygon pocket{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}};
    auto axis = adaptive::MedialAxis::compute(pocket, {}, 0.0, 1.0);
    // The path must be taken before the axis is moved into the scene below.
    const auto centre = axis->path_between({50, 10}, {10, 50});
    const PolygonGroup strip = kelvane::geo::shape::polygon::get_polyline_swept_polygon(*centre, 3.5);
    Scene s{"l_pocket", Part::from_polygons_initial(pocket, {}, strip, {60, 60}), std::move(*axis), {}, {}};
    s.routes = {{{50, 10}, {10, 50}}, {{45, 10}, {10, 30}}, {{10, 45}, {52, 9}}, {{30, 10}, {10, 12}}};
    s.stalled = {{50, 10, 0.0}, {10, 50, 1.5}, {10, 10, -2.0}, {30, 10, 3.0}};
    return s;
}

// A 40 x 40 pocket with one square island and a cleared ring around it.
Scene ring_around_island() {
    const PolygonGroup islands{rect(16, 16, 24, 24)};
    // The four rectangles cover 8 to 32 around a hole from 14 to 26, which leaves a band 2 wide
    // uncut round the island.
    const PolygonGroup cleared{rect(8, 8, 32, 14), rect(8, 26, 32, 32), rect(8, 14, 14, 26), rect(26, 14, 32, 26)};
    Scene s{"ring", Part::from_polygons_initial(rect(0, 0, 40, 40), islands, cleared, {40, 40}), std::nullopt, {}, {}};
    s.routes = {{{11, 11}, {29, 29}}, {{11, 20}, {29, 20}}, {{20, 11}, {20, 29}}, {{11, 11}, {12, 12}}};
    s.stalled = {{11, 11, 0.0}, {29, 29, 2.0}, {11, 20, -1.0}, {20, 29, 0.5}};
    return s;
}

void record_routes(Record& rec, const Scene& s) {
    const auto& face = *s.part.face("");
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 3.0;
    spec.target_z = -5.0;
    spec.safe_z = 2.0;
    spec.tolerance = 0.1;
    // Routes without the axis come first. A scene with an axis and four routes gives eight lines,
    // one without gives four.
    for (const bool with_axis : {false, true}) {
        if (with_axis && !s.axis) continue;
        const adaptive::MedialAxis* axis = with_axis ? &*s.axis : nullptr;
        for (const auto& [a, b] : s.routes) {
            // A fresh tracelet for each route keeps the event count and the points to that route
            // alone.
            kelvane::ops::assembly::Tracelet t;
            adaptive::RouteDetails details{};
            const auto r = adaptive::emit_resume_travel(t, face.cleared, axis, {a.x, a.y, -5}, {b.x, b.y, -4}, face, spec,
                                                        &details);
            rec.out << s.name << " route" << (axis ? " axis" : "");
            rec.f(a.x), rec.f(a.y), rec.f(b.x), rec.f(b.y);
            rec.out << " ->";
            // A failed route is pinned too, by its message; there is no source to read then.
            if (!r) {
                rec.out << " error " << r.error().message() << '\n';
                continue;
            }
            rec.out << ' ' << int(*r);
            rec.bytes(details);
            rec.out << " events " << t.events.size() << " :";
            for (const auto& op : t.ops().commands()) rec.p(op.end);
            rec.out << '\n';
        }
    }
}

void record_resumes(Record& rec, const Scene& s) {
    const auto& face = *s.part.face("");
    // The envelope, the spec, the stepper options and the tool must all use this one radius.
    const double r = 3.0;
    const PolygonGroup valid = face.cleared.envelope(face.stock_region, r);
    for (const bool cw : {false, true}) {
        for (const bool with_axis : {false, true}) {
            if (with_axis && !s.axis) continue;
            adaptive::AdaptiveClearingSpec spec;
            spec.tool_radius = r;
            spec.step_over = 1.5;
            spec.target_z = -5.0;
            spec.cut_direction = cw ? adaptive::CutDirection::Clockwise : adaptive::CutDirection::CounterClockwise;
            cut::StepperOptions opts;
            opts.valid_area = valid;
            opts.step_length = 0.6;
            opts.radius = r;
            // The 1.5 and 0.6 repeat the step-over and step length set above, and again in the
            // context below; change them together.
            opts.target_area_pd = cut::target_area_per_distance(r, 1.5, 0.6);
            opts.max_deflection = 30.0 * std::numbers::pi / 180.0;
            opts.dir_sign = cw ? 1.0 : -1.0;
            // Earlier answers become resume points, so later poses meet repeats; every third pose also has
            // wall points (the stalled pose itself and one nudged off it).
            std::vector<Point3> resumes;
            for (std::size_t k = 0; k < s.stalled.size(); ++k) {
                const Point3 st = s.stalled[k];
                std::vector<ToolPose> wall;
                // Holds for k = 2, 5, 8 and so on, so a scene with four stalled poses has walls
                // only at its third.
                if (k % 3 == 2) wall = {ToolPose{{st.x + 1, st.y - 1, -5}, st.z}, ToolPose{{st.x, st.y, -5}, st.z + 1}};
                const auto tool = adaptive::Tool::make({st.x, st.y, -5}, st.z, r);
                // A point 2 behind the stalled pose against its heading: (50, 10) with heading 0
                // gives (48, 10).
                const Point3 seg{st.x - 2 * std::cos(st.z), st.y - 2 * std::sin(st.z), -5};
                const adaptive::ResumeContext ctx{spec, opts, face, wall, resumes, 1.5, 0.6,
                                                  with_axis ? &*s.axis : nullptr, seg, st.z, -1, {st.x, st.y, -5}};
                adaptive::ResumeOutcomes o{};
                adaptive::ResumeDetails d{};
                adaptive::ResumeCandidates c{};
                const auto res = adaptive::try_resume(ctx, tool, o, d, c);
                rec.out << s.name << " resume" << (cw ? " cw" : " ccw") << (with_axis ? " axis" : "");
                rec.f(st.x), rec.f(st.y), rec.f(st.z);
                rec.out << " -> " << int(res.source);
                if (res.source != adaptive::k_no_resume) rec.p(res.pose.pos), rec.f(res.pose.heading);
                rec.bytes(o);
                rec.bytes(d);
                // Absent candidates still write a mark, so a candidate's place in the line shows
                // its slot.
                for (const auto& cand : c) {
                    rec.out << (cand.present ? " +" : " -");
                    if (cand.present) rec.p(cand.pos);
                }
                rec.out << '\n';
                // Because later searches see this point, one changed answer can alter the
                // following lines of the same pass; the first difference is the one to study.
                if (res.source != adaptive::k_no_resume) resumes.push_back(res.pose.pos);
            }
        }
    }
}

// A file that cannot be opened gives an empty string, which the test checks for.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ResumePins, AnswersStayBitForBitTheSame) {
    Record rec;
    for (const Scene& s : {pocket_with_islands(), l_pocket(), ring_around_island()}) {
        record_routes(rec, s);
        record_resumes(rec, s);
    }
    const std::string got = rec.out.str();
    const std::string fixture = std::string(KELVANE_TEST_DATA_DIR) + "/adaptive/resume_pins.txt";
    // Any value turns this on, even 0. The comparison below then reads back what was just written.
    if (std::getenv("KELVANE_REGENERATE_FIXTURES")) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // it is read.
        std::ofstream(fixture, std::ios::binary) << got;
    }
    const std::string want = slurp(fixture);
    ASSERT_FALSE(want.empty()) << fixture;
    std::istringstream a(got), b(want);
    std::string la, lb;
    // The fixture drives the loop: a shorter result fails inside it, and a longer one is caught by
    // the check after it.
    for (int line = 1; std::getline(b, lb); ++line) {
        ASSERT_TRUE(std::getline(a, la)) << "missing line " << line << ": " << lb;
        ASSERT_EQ(la, lb) << "line " << line;
    }
    EXPECT_FALSE(std::getline(a, la)) << "extra line: " << la;
}

}  // namespace

}  // namespace test_adaptive_resume_pins
