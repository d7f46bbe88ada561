// The one translation unit that includes CGAL: a Constrained_Delaunay_triangulation_2 on exact predicates
// and inexact constructions, shared by the mesh builders and the medial axis.  A constraint that crosses
// another throws in the engine (no intersection point is ever constructed); every engine exception is
// caught here and becomes an error value.
#include "geo/cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <stack>
#include <utility>

namespace kelvane::geo {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// A signed integer of up to k_limbs 64-bit limbs, as sign and magnitude (little-endian, no leading zero
// limb; zero has no limb).
constexpr int k_limbs = 16;
struct Wide {
    std::array<std::uint64_t, k_limbs> w;
    int n = 0;
    bool neg = false;
};

// m · 2^shift, negated with `neg`; shift + 64 fits in the limbs.
Wide shifted(std::uint64_t m, int shift, bool neg) {
    Wide r;
    if (m == 0) return r;
    const int limb = shift / 64, bit = shift % 64;
    for (int k = 0; k < limb; ++k) r.w[k] = 0;
    r.w[limb] = m << bit;
    r.n = limb + 1;
    if (bit != 0 && (m >> (64 - bit)) != 0) r.w[r.n++] = m >> (64 - bit);
    r.neg = neg;
    return r;
}

int compare_magnitude(const Wide& a, const Wide& b) {
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    for (int k = a.n - 1; k >= 0; --k)
        if (a.w[k] != b.w[k]) return a.w[k] < b.w[k] ? -1 : 1;
    return 0;
}

// a + b, or a - b with `minus`.  Both fit, so the result does too (the callers' values stay below 2^1000).
Wide add(const Wide& a, const Wide& b, bool minus = false) {
    const bool b_neg = b.neg != minus;
    Wide r;
    if (a.neg == b_neg) {
        const Wide& x = a.n >= b.n ? a : b;
        const Wide& y = a.n >= b.n ? b : a;
        std::uint64_t carry = 0;
        for (int k = 0; k < x.n; ++k) {
            const unsigned __int128 s =
                static_cast<unsigned __int128>(x.w[k]) + (k < y.n ? y.w[k] : 0) + carry;
            r.w[k] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        r.n = x.n;
        if (carry) r.w[r.n++] = carry;
        r.neg = a.neg;
        return r;
    }
    const int c = compare_magnitude(a, b);
    if (c == 0) return r;
    const Wide& x = c > 0 ? a : b;  // the larger magnitude
    const Wide& y = c > 0 ? b : a;
    std::uint64_t borrow = 0;
    for (int k = 0; k < x.n; ++k) {
        const std::uint64_t yk = k < y.n ? y.w[k] : 0;
        const std::uint64_t d = x.w[k] - yk - borrow;
        borrow = (x.w[k] < yk || (x.w[k] == yk && borrow)) ? 1 : 0;
        r.w[k] = d;
    }
    r.n = x.n;
    while (r.n > 0 && r.w[r.n - 1] == 0) --r.n;
    r.neg = c > 0 ? a.neg : b_neg;
    return r;
}

Wide mul(const Wide& a, const Wide& b) {
    Wide r;
    if (a.n == 0 || b.n == 0) return r;
    r.n = a.n + b.n;
    for (int k = 0; k < r.n; ++k) r.w[k] = 0;
    for (int i = 0; i < a.n; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < b.n; ++j) {
            const unsigned __int128 t =
                static_cast<unsigned __int128>(a.w[i]) * b.w[j] + r.w[i + j] + carry;
            r.w[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        r.w[i + b.n] = carry;
    }
    while (r.n > 0 && r.w[r.n - 1] == 0) --r.n;
    r.neg = a.neg != b.neg;
    return r;
}

// |v| = m · 2^e with m an integer of at most 53 bits, its trailing zero bits removed (m = 0 for zero).
struct Binary {
    std::uint64_t m;
    int e;
};

Binary binary(double v) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
    const int field = static_cast<int>((b >> 52) & 0x7ff);
    std::uint64_t m = b & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (field != 0) {
        m |= std::uint64_t{1} << 52;
        e = field - 1075;
    }
    if (m == 0) return {0, 0};
    const int tz = std::countr_zero(m);
    return {m >> tz, e + tz};
}

// a - b, and whether that double is the exact difference (the error term of the rounded subtraction is
// zero; an overflow gives a NaN term and false).
bool exact_difference(double a, double b, double& d) {
    d = a - b;
    const double bv = a - d;
    const double av = d + bv;
    return (a - av) + (bv - b) == 0;
}

// |a| · |b| as the high and low halves of a 256-bit integer, for |a|, |b| below 2^126.
std::pair<unsigned __int128, unsigned __int128> product(__int128 a, __int128 b) {
    using U = unsigned __int128;
    const U x = a < 0 ? -static_cast<U>(a) : static_cast<U>(a), y = b < 0 ? -static_cast<U>(b) : static_cast<U>(b);
    const U x0 = static_cast<std::uint64_t>(x), x1 = x >> 64, y0 = static_cast<std::uint64_t>(y), y1 = y >> 64;
    const U lo = x0 * y0, mid = x0 * y1 + x1 * y0, hi = x1 * y1;  // mid below 2^127
    const U low = lo + (mid << 64);
    return {hi + (mid >> 64) + (low < lo ? 1 : 0), low};
}

int sign(__int128 v) { return (v > 0) - (v < 0); }

// The sign of the engine's in-circle formula from its ten coordinate differences when each is exact
// (neighbouring points, the common case): scaled by the power of two that brings the largest magnitude
// into [2^61, 2^62), the differences are integers exactly when they span at most 62 bits, and then their
// 2-by-2 terms fit 128 bits and the determinant's two products are compared in 256.  nullopt when the
// differences span more bits (or the largest is below 2^-900, where the scale would not be a double).
std::optional<int> narrow_circle_sign(const double (&d)[10]) {
    double top = 0;
    for (double v : d) top = std::max(top, std::fabs(v));
    if (top == 0) return 0;
    const int field = static_cast<int>(std::bit_cast<std::uint64_t>(top) >> 52);  // top is positive
    if (field < 1023 - 900) return std::nullopt;
    // 2^(61 - floor(log2 top)); multiplying by it is exact but where a product falls below 2^-1022.
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(2 * 1023 + 61 - field) << 52);
    std::int64_t x[10];
    for (int k = 0; k < 10; ++k) {
        const double v = d[k] * scale;  // below 2^62 in magnitude
        x[k] = static_cast<std::int64_t>(v);
        // Not an integer (the span is too wide), or an underflow to zero.
        if (static_cast<double>(x[k]) != v || (v == 0) != (d[k] == 0)) return std::nullopt;
    }
    auto mul = [](std::int64_t u, std::int64_t v) { return static_cast<__int128>(u) * v; };
    const std::int64_t qpx = x[0], qpy = x[1], rpx = x[2], rpy = x[3], tpx = x[4], tpy = x[5], tqx = x[6],
                       tqy = x[7], rqx = x[8], rqy = x[9];
    const __int128 a00 = mul(qpx, tpy) - mul(qpy, tpx), a01 = mul(tpx, tqx) + mul(tpy, tqy);
    const __int128 a10 = mul(qpx, rpy) - mul(qpy, rpx), a11 = mul(rpx, rqx) + mul(rpy, rqy);
    // det = a00 a11 - a10 a01.
    const int s1 = sign(a00) * sign(a11), s2 = sign(a10) * sign(a01);
    if (s1 != s2) return s1 > s2 ? 1 : -1;
    if (s1 == 0) return 0;
    const auto p1 = product(a00, a11), p2 = product(a10, a01);
    if (p1 == p2) return 0;
    return (p1 > p2) == (s1 > 0) ? 1 : -1;
}

// The sign of the in-circle determinant of the engine's formula, evaluated exactly in integers: every
// coordinate is an integer multiple of 2^e for the smallest exponent e of a low set bit among them, and
// scaling all four points by 2^-e multiplies the determinant by a positive power of two.  nullopt when
// the coordinates span more bits than the limbs hold.
[[gnu::noinline]] std::optional<int> exact_circle_sign(const double (&v)[8]) {
    std::uint64_t m[8];
    int low[8];
    int lowest = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::min();
    for (int k = 0; k < 8; ++k) {
        const Binary b = binary(v[k]);
        m[k] = b.m;
        low[k] = b.e;
        if (m[k] == 0) continue;
        lowest = std::min(lowest, low[k]);
        top = std::max(top, b.e + static_cast<int>(std::bit_width(b.m)));
    }
    if (lowest == std::numeric_limits<int>::max()) return 0;  // every coordinate is zero
    // The integers stay below 2^(top - lowest); the determinant, of degree 4 in their differences,
    // below 2^(4 (top - lowest) + 7).
    if (top - lowest > 240) return std::nullopt;
    Wide c[8];
    for (int k = 0; k < 8; ++k) c[k] = shifted(m[k], m[k] ? low[k] - lowest : 0, v[k] < 0);
    const Wide &px = c[0], &py = c[1], &qx = c[2], &qy = c[3], &rx = c[4], &ry = c[5], &tx = c[6], &ty = c[7];
    const Wide qpx = add(qx, px, true), qpy = add(qy, py, true), rpx = add(rx, px, true), rpy = add(ry, py, true);
    const Wide tpx = add(tx, px, true), tpy = add(ty, py, true), tqx = add(tx, qx, true), tqy = add(ty, qy, true);
    const Wide rqx = add(rx, qx, true), rqy = add(ry, qy, true);
    const Wide a00 = add(mul(qpx, tpy), mul(qpy, tpx), true);
    const Wide a01 = add(mul(tpx, tqx), mul(tpy, tqy));
    const Wide a10 = add(mul(qpx, rpy), mul(qpy, rpx), true);
    const Wide a11 = add(mul(rpx, rqx), mul(rpy, rqy));
    const Wide det = add(mul(a00, a11), mul(a10, a01), true);
    return det.n == 0 ? 0 : det.neg ? -1 : 1;
}

// The engine's in-circle predicate, the same sign from a cheaper exact stage: grid points are exactly
// co-circular four by four, and there the engine's floating-point filters fail and its exact number type
// is slow.  First the engine's own semi-static filter (the same formula and error bound), then the
// integer evaluation, and the engine's predicate only where the coordinates span too many bits.
// The exact stages, for the cases the filter leaves open.
[[gnu::noinline]] CGAL::Oriented_side exact_circle_side(const Kernel::Point_2& p, const Kernel::Point_2& q,
                                                        const Kernel::Point_2& r, const Kernel::Point_2& t) {
    const double px = p.x(), py = p.y(), qx = q.x(), qy = q.y(), rx = r.x(), ry = r.y(), tx = t.x(), ty = t.y();
    // Two and two of the points sharing an x, and two and two sharing a y: the corners of an axis-parallel
    // rectangle (a grid cell), co-circular, or with a repeated point or all on one line.  The determinant
    // is then exactly zero.
    if (((px == qx && rx == tx) || (px == rx && qx == tx) || (px == tx && qx == rx)) &&
        ((py == qy && ry == ty) || (py == ry && qy == ty) || (py == ty && qy == ry)))
        return CGAL::ON_ORIENTED_BOUNDARY;
    double d[10];
    if (exact_difference(qx, px, d[0]) && exact_difference(qy, py, d[1]) && exact_difference(rx, px, d[2]) &&
        exact_difference(ry, py, d[3]) && exact_difference(tx, px, d[4]) && exact_difference(ty, py, d[5]) &&
        exact_difference(tx, qx, d[6]) && exact_difference(ty, qy, d[7]) && exact_difference(rx, qx, d[8]) &&
        exact_difference(ry, qy, d[9]))
        if (const auto s = narrow_circle_sign(d)) return CGAL::Oriented_side(*s);
    const double v[8] = {px, py, qx, qy, rx, ry, tx, ty};
    if (const auto s = exact_circle_sign(v)) return CGAL::Oriented_side(*s);
    return Kernel().side_of_oriented_circle_2_object()(p, q, r, t);
}

struct CircleSide {
    using result_type = CGAL::Oriented_side;
    using Point_2 = Kernel::Point_2;

    CGAL::Oriented_side operator()(const Point_2& p, const Point_2& q, const Point_2& r, const Point_2& t) const {
        const double px = p.x(), py = p.y(), qx = q.x(), qy = q.y(), rx = r.x(), ry = r.y(), tx = t.x(), ty = t.y();
        const double qpx = qx - px, qpy = qy - py, rpx = rx - px, rpy = ry - py, tpx = tx - px, tpy = ty - py;
        const double tqx = tx - qx, tqy = ty - qy, rqx = rx - qx, rqy = ry - qy;
        const double det = CGAL::determinant(qpx * tpy - qpy * tpx, tpx * tqx + tpy * tqy, qpx * rpy - qpy * rpx,
                                             rpx * rqx + rpy * rqy);
        // std::max and std::min written out on values, not references: the same choice, as plain max and
        // min instructions instead of spills and branches.
        auto top = [](double a, double b) { return a < b ? b : a; };
        const double mx = top(top(top(std::fabs(qpx), std::fabs(rpx)), top(std::fabs(tpx), std::fabs(tqx))), std::fabs(rqx));
        const double my = top(top(top(std::fabs(qpy), std::fabs(rpy)), top(std::fabs(tpy), std::fabs(tqy))), std::fabs(rqy));
        const double maxx = my < mx ? my : mx, maxy = top(mx, my);
        if (maxx < 1e-73) {
            if (maxx == 0) return CGAL::ON_ORIENTED_BOUNDARY;
        } else if (maxy < 1e76) {
            const double eps = 8.8878565762001373e-15 * maxx * maxy * (maxy * maxy);
            if (det > eps) return CGAL::ON_POSITIVE_SIDE;
            if (det < -eps) return CGAL::ON_NEGATIVE_SIDE;
        }
        return exact_circle_side(p, q, r, t);
    }
};

// The kernel with that in-circle predicate; every other predicate and construction is the kernel's.
struct Traits : Kernel {
    using Side_of_oriented_circle_2 = CircleSide;
    CircleSide side_of_oriented_circle_2_object() const { return {}; }
};

}  // namespace
}  // namespace kelvane::geo

// The point location the engine uses with the kernel itself (a walk on inexact orientations, then an
// exact one), so that every step, and the face order that results, stays that of the kernel.
template <>
struct CGAL::Triangulation_structural_filtering_traits<kelvane::geo::Traits> {
    using Use_structural_filtering_tag = CGAL::Tag_true;
};

namespace kelvane::geo {
namespace {

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<Cdt::Vertex, Traits>;
using FaceBase = CGAL::Triangulation_face_base_with_info_2<std::int64_t, Traits,
                                                           CGAL::Constrained_triangulation_face_base_2<Traits>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Engine = CGAL::Constrained_Delaunay_triangulation_2<Traits, Tds,
                                                          CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Handle = Engine::Vertex_handle;

}  // namespace

int circle_side(Point2 p, Point2 q, Point2 r, Point2 t) {
    using P = Kernel::Point_2;
    return static_cast<int>(CircleSide()(P(p.x, p.y), P(q.x, q.y), P(r.x, r.y), P(t.x, t.y)));
}

int engine_circle_side(Point2 p, Point2 q, Point2 r, Point2 t) {
    using P = Kernel::Point_2;
    return static_cast<int>(Kernel().side_of_oriented_circle_2_object()(P(p.x, p.y), P(q.x, q.y), P(r.x, r.y), P(t.x, t.y)));
}

struct Cdt::Impl {
    explicit Impl(bool engine_insertion) : engine_insertion(engine_insertion) {}

    Engine engine;
    std::vector<Handle> handles;  // by vertex id
    bool broken = false;
    bool engine_insertion;     // every point through the engine's own insertion
    bool constrained = false;  // a constraint was added (or tried)
    Handle last;  // the vertex of the latest insertion

    // The engine's is_flipable with nothing constrained: neither face infinite, and the vertex of f
    // opposite edge i strictly inside the circle of the face across it (ties broken by the engine's
    // symbolic perturbation).
    bool is_flipable(Engine::Face_handle f, int i) const {
        const Engine::Face_handle ni = f->neighbor(i);
        const Handle inf = engine.infinite_vertex();
        if (f->has_vertex(inf) || ni->has_vertex(inf)) return false;
        return engine.side_of_oriented_circle(ni->vertex(0)->point(), ni->vertex(1)->point(), ni->vertex(2)->point(),
                                              f->vertex(i)->point(), true) == CGAL::ON_POSITIVE_SIDE;
    }

    // The engine's flips after an insertion (flip_around and its propagating flips, the same edges in the
    // same order), each by the bare flip of the data structure: the engine's flip also carries the
    // constraint marks of the four wing edges across, and with no constraint yet every mark is unset.
    void propagating_flip(Engine::Face_handle f, int i, int depth) {
        if (!is_flipable(f, i)) return;
        if (depth == 100) {
            // The engine's loop at this depth, with its stack of edges and its anchor: the vertex slot
            // f->vertex(i) of the face first given, read again at every step.
            std::stack<Engine::Edge> edges;
            const Handle& vp = f->vertex(i);
            edges.push(Engine::Edge(f, i));
            while (!edges.empty()) {
                const Engine::Edge& e = edges.top();
                f = e.first;
                i = e.second;
                const Engine::Face_handle ni = f->neighbor(i);
                engine.tds().flip(f, i);
                if (!is_flipable(f, i)) edges.pop();
                i = ni->index(vp);
                if (is_flipable(ni, i)) edges.push(Engine::Edge(ni, i));
            }
            return;
        }
        const Engine::Face_handle ni = f->neighbor(i);
        engine.tds().flip(f, i);
        propagating_flip(f, i, depth + 1);
        i = ni->index(f->vertex(i));
        propagating_flip(ni, i, depth + 1);
    }

    // The engine's insertion of p while no edge is constrained: its point location, the insertion of the
    // underlying triangulation and the flips around the new vertex.  The constrained triangulation adds
    // only the upkeep of constraint marks (clearing those around the new vertex, copying those opposite
    // it), none of which is set yet.
    Handle insert_unconstrained(const Engine::Point& p, Engine::Face_handle hint) {
        Engine::Locate_type lt;
        int li;
        const Engine::Face_handle loc = engine.locate(p, lt, li, hint);
        const Handle va = engine.Engine::Triangulation::insert(p, lt, loc, li);
        Engine::Face_handle f = va->face(), next;
        const Engine::Face_handle start = f;
        do {
            const int i = f->index(va);
            next = f->neighbor(Engine::ccw(i));
            propagating_flip(f, i, 0);
            f = next;
        } while (next != start);
        return va;
    }

    // The vertex at p, created when new.  The point location starts at the latest vertex, which keeps
    // the walk short for nearby points; where the walk starts does not change the result.
    std::expected<Cdt::Vertex, CdtError> add(const Engine::Point& p) {
        if (handles.size() >= std::numeric_limits<Vertex>::max() - 1) return std::unexpected(CdtError::out_of_memory);
        const std::size_t before = engine.number_of_vertices();
        Engine::Face_handle hint;
        if (last != Handle() && engine.dimension() == 2) hint = last->face();
        if (!engine_insertion && !constrained && engine.dimension() == 2) last = insert_unconstrained(p, hint);
        else last = engine.insert(p, hint);
        if (engine.number_of_vertices() != before) {
            handles.push_back(last);
            last->info() = static_cast<Vertex>(handles.size() - 1);
        }
        return last->info();
    }

    // Runs f, turning every exception into an error; any failure but a refusal breaks the triangulation.
    template <class F>
    auto guarded(F&& f) -> decltype(f()) {
        if (broken) return std::unexpected(CdtError::failed);
        CdtError error;
        try {
            return f();
        } catch (const Engine::Intersection_of_constraints_exception&) {
            error = CdtError::crossing;
        } catch (const std::bad_alloc&) {
            error = CdtError::out_of_memory;
        } catch (...) {
            error = CdtError::failed;
        }
        broken = true;
        return std::unexpected(error);
    }
};

Cdt::Cdt(bool engine_insertion) : impl_(std::make_unique<Impl>(engine_insertion)) {}
Cdt::~Cdt() = default;
Cdt::Cdt(Cdt&&) noexcept = default;
Cdt& Cdt::operator=(Cdt&&) noexcept = default;

std::size_t Cdt::vertex_count() const { return impl_->handles.size(); }

std::expected<Cdt::Vertex, CdtError> Cdt::insert(Point2 p) {
    // The engine's behaviour on a NaN or an infinity is undefined: refuse before it sees one.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected(CdtError::refused);
    Impl& m = *impl_;
    return m.guarded([&]() -> std::expected<Vertex, CdtError> {
        return m.add(Engine::Point(p.x, p.y));
    });
}

std::expected<void, CdtError> Cdt::insert_all(std::span<const Point2> points, std::vector<Vertex>& ids,
                                             bool sort) {
    Impl& m = *impl_;
    ids.assign(points.size(), k_refused);
    return m.guarded([&]() -> std::expected<void, CdtError> {
        if (m.engine_insertion) {
            // Indices sorted through a map to the points: the reference for the sort of pairs below.
            std::vector<Engine::Point> pts;
            std::vector<std::size_t> order;
            pts.reserve(points.size());
            order.reserve(points.size());
            for (std::size_t k = 0; k < points.size(); ++k) {
                pts.emplace_back(points[k].x, points[k].y);
                if (std::isfinite(points[k].x) && std::isfinite(points[k].y)) order.push_back(k);
            }
            using Traits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Engine::Point>::type>;
            // The engine's sort does not take an empty range.
            if (sort && order.size() > 1)
                CGAL::spatial_sort(order.begin(), order.end(), Traits(CGAL::make_property_map(pts)),
                                   CGAL::Hilbert_sort_middle_policy());
            for (std::size_t k : order) {
                auto v = m.add(pts[k]);
                if (!v) return std::unexpected(v.error());
                ids[k] = *v;
            }
            return {};
        }
        // Each point beside its index, so the sort reads no point through an index.  The sort only
        // compares coordinates and swaps elements (its shuffle is seeded the same), so the order of the
        // indices is the one sorting the indices alone gives.
        using Item = std::pair<Engine::Point, std::size_t>;
        std::vector<Item> items;
        items.reserve(points.size());
        for (std::size_t k = 0; k < points.size(); ++k)
            if (std::isfinite(points[k].x) && std::isfinite(points[k].y)) items.emplace_back(Engine::Point(points[k].x, points[k].y), k);
        using Traits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::First_of_pair_property_map<Item>>;
        if (sort && items.size() > 1)
            CGAL::spatial_sort(items.begin(), items.end(), Traits(), CGAL::Hilbert_sort_middle_policy());
        for (const auto& [p, k] : items) {
            auto v = m.add(p);
            if (!v) return std::unexpected(v.error());
            ids[k] = *v;
        }
        return {};
    });
}

std::expected<void, CdtError> Cdt::add_constraint(Vertex a, Vertex b) {
    Impl& m = *impl_;
    if (a >= m.handles.size() || b >= m.handles.size()) return std::unexpected(CdtError::failed);
    if (a == b) return {};
    m.constrained = true;
    return m.guarded([&]() -> std::expected<void, CdtError> {
        m.engine.insert_constraint(m.handles[a], m.handles[b]);
        return {};
    });
}

bool Cdt::has_edge(Vertex a, Vertex b) const {
    const Impl& m = *impl_;
    if (m.broken || a >= m.handles.size() || b >= m.handles.size()) return false;
    return m.engine.is_edge(m.handles[a], m.handles[b]);
}

std::expected<std::vector<Cdt::Face>, CdtError> Cdt::faces(std::vector<std::array<std::int64_t, 3>>* neighbors,
                                                           std::vector<std::array<Point2, 3>>* corners) const {
    Impl& m = *impl_;
    return m.guarded([&]() -> std::expected<std::vector<Face>, CdtError> {
        std::vector<Face> out;
        if (neighbors) neighbors->clear();
        if (corners) corners->clear();
        if (m.engine.dimension() < 2) return out;
        out.reserve(m.engine.number_of_faces());
        if (corners) corners->reserve(m.engine.number_of_faces());
        for (auto f = m.engine.finite_faces_begin(); f != m.engine.finite_faces_end(); ++f) {
            f->info() = static_cast<std::int64_t>(out.size());
            out.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
            if (corners) {
                std::array<Point2, 3> c;
                for (int k = 0; k < 3; ++k) c[k] = {f->vertex(k)->point().x(), f->vertex(k)->point().y()};
                corners->push_back(c);
            }
        }
        if (!neighbors) return out;
        // The infinite faces (those around the infinite vertex) read as -1.
        auto around = m.engine.incident_faces(m.engine.infinite_vertex()), first = around;
        do {
            around->info() = -1;
        } while (++around != first);
        neighbors->reserve(out.size());
        for (auto f = m.engine.finite_faces_begin(); f != m.engine.finite_faces_end(); ++f)
            // Edge e is opposite corner e + 2.
            neighbors->push_back({f->neighbor(2)->info(), f->neighbor(0)->info(), f->neighbor(1)->info()});
        return out;
    });
}

}  // namespace kelvane::geo
