// The assembly framework's own costs, natively: write_trace against the landed Tracer writing the same
// records by hand, and the face loop's mark and roll-back against the same loop without them.
//
// Usage: kelvane_bench_trace_output [PATH]: the trace is written to PATH (overwritten, left in place), or
// to a scratch file of its own in /tmp that it removes.  Prints one line per pair with the best of five
// runs of each, the runs interleaved.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/frame.hpp"
#include "ops/assembly/helix.hpp"

namespace asm_ = kelvane::ops::assembly;
namespace tr = kelvane::trace;

namespace {

double seconds(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A helix of exactly `points` points.
asm_::HelixSpec helix_of(std::size_t points, double cx = 0) {
    const double revolutions = 1000;
    const double angle = 2 * std::numbers::pi * revolutions;
    return {{{cx, 0}, 5, 5, 0, -revolutions, 1, asm_::HelixDirection::CCW, angle / double(points - 1) * (1 + 1e-12)}};
}

// The same records as write_trace, through the Tracer directly.
void write_by_hand(const asm_::AssemblyResult& r, const std::string& path) {
    tr::Tracer t = std::move(*tr::Tracer::open(path));
    const std::uint32_t root = *t.enter(0, "workplan", "Standalone");
    const std::uint32_t span = *t.enter(root, "helix", "bench", r.meta);
    for (const asm_::TraceEventData& e : r.events) (void)t.move_point(span, "helix", *e.move_kind, *e.tool, e.progress, e.meta);
    (void)t.exit(span, "helix");
    (void)t.exit(root, "workplan");
    (void)t.finish();
}

// The face loop without marks: a context per face, failures only counted.
std::size_t loop_without_mark(const asm_::Assembler& a, kelvane::ops::part::Part& part) {
    kelvane::ops::callbacks::NoCallbacks cb;
    asm_::Tracelet tracelet;
    const kelvane::ops::State state;
    tracelet.write_polyline({}, false, &state);
    std::vector<asm_::AssemblyWarning> warnings;
    std::vector<kelvane::ops::material::MaterialEffect> effects;
    std::vector<std::string> ids = a.whole_part_only() ? std::vector<std::string>{""} : part.face_ids_ordered();
    for (const std::string& id : ids) {
        asm_::AssembleCtx ctx{part.pixels_per_mm(), id, nullptr, part.face_mut(id), tracelet, state, cb, warnings,
                              effects, part.size_mm(), part.image_source(), {}};
        (void)a.assemble(ctx);
    }
    return tracelet.ops().size();
}

kelvane::ops::part::Part three_face_part() {
    kelvane::ops::part::Part part(std::nullopt, {100, 50});
    (void)part.add_face("1", std::nullopt);
    (void)part.add_face("2", std::nullopt);
    return part;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    bool scratch = false;
    if (argc > 1) {
        path = argv[1];
    } else {
        char name[] = "/tmp/kelvane_bench_trace_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return 1;
        ::close(fd);
        path = name;
        scratch = true;
    }

    kelvane::ops::part::Part part(std::nullopt, {100, 50});
    asm_::Tracelet tracelet;
    (void)asm_::generate_helix(part.face_mut(""), tracelet, helix_of(1'000'000), kelvane::ops::State{});
    asm_::AssemblyResult result;
    result.events = tracelet.drain();
    result.ops = std::move(tracelet).into_ops();
    std::printf("events: %zu\n", result.events.size());

    double ours = 1e300, hand = 1e300;
    for (int run = 0; run < 5; ++run) {
        ours = std::min(ours, seconds([&] { (void)asm_::write_trace(result, path, "helix", "bench"); }));
        hand = std::min(hand, seconds([&] { write_by_hand(result, path); }));
    }
    std::printf("write_trace %.2f ms   Tracer by hand %.2f ms   ratio %.3f   (goal: <= 1.2)\n", ours * 1e3, hand * 1e3,
                ours / hand);

    // Three faces of 200,000-point helices each, and a frame: the loop as the engine runs it, and without
    // its marks.  Every face starts with 200 cleared fragments, so the copy kept for roll-back is not empty.
    auto job = [&](bool marked) {
        double t = 0;
        for (const bool frame : {false, true}) {
            kelvane::ops::part::Part p = three_face_part();
            for (const std::string id : {"", "1", "2"})
                for (int i = 0; i < 200; ++i) {
                    const kelvane::geo::Polygon sq{{i * 0.5, 0}, {i * 0.5 + 0.4, 0}, {i * 0.5 + 0.4, 0.4}, {i * 0.5, 0.4}};
                    p.face_mut(id).cleared.cut(std::span<const kelvane::geo::Polygon>(&sq, 1));
                }
            auto a = frame ? asm_::make_assembler(asm_::FrameSpec{"outside", 2.0, 5.0})
                           : asm_::make_assembler(helix_of(200'000, 50));
            kelvane::ops::callbacks::NoCallbacks cb;
            t += seconds([&] {
                if (marked) (void)asm_::assemble_faces(*a, p, kelvane::ops::State{}, cb, {}, std::nullopt);
                else (void)loop_without_mark(*a, p);
            });
        }
        return t;
    };
    double with_mark = 1e300, without = 1e300;
    for (int run = 0; run < 7; ++run) {
        with_mark = std::min(with_mark, job(true));
        without = std::min(without, job(false));
    }
    std::printf("face loop with mark %.2f ms   without mark %.2f ms   ratio %.3f   (goal: <= 1.02)\n", with_mark * 1e3,
                without * 1e3, with_mark / without);
    if (scratch) std::remove(path.c_str());
    return 0;
}
