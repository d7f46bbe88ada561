/*
 * Builds and solves the sparse linear system of a field held fixed at tagged vertices of a
 * triangle mesh. assemble turns each triangle into nine entries, eliminates the fixed vertices as
 * the entries arrive, and has from_triplets sort and merge the rest into compressed rows.
 * solve_laplace_with_history passes that system to conjugate_gradients, which fills the solution
 * and its residual history; solve_laplace keeps only the solution. The iteration relies on the
 * matrix being symmetric, which the elimination in assemble preserves.
 */
#include "mesh/laplace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh/gradient.hpp"

namespace kelvane::mesh::laplace {

CsrMatrix from_triplets(std::size_t rows, std::size_t cols, std::span<const Triplet> triplets) {
    // Bucket by row (stable), then order each row by column (an insertion sort: stable, and rows are
    // short) and sum runs of equal columns in list order.
    std::vector<std::size_t> start(rows + 1, 0);
    // Counts go one place up so that the running sum turns them into row starts: rows with 2, 0
    // and 1 triplets give 0, 2, 2, 3. A row index not below rows would write past the array.
    for (const Triplet& t : triplets) ++start[t.row + 1];
    for (std::size_t i = 0; i < rows; ++i) start[i + 1] += start[i];
    struct Entry {
        std::size_t col;
        double value;
    };
    std::vector<Entry> bucket(triplets.size());
    {
        // The fill cursors advance as entries land, so they are a copy; start must stay intact to
        // bound the rows below.
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (const Triplet& t : triplets) bucket[fill[t.row]++] = {t.col, t.value};
    }
    CsrMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.offsets.assign(1, 0);
    m.offsets.reserve(rows + 1);
    m.columns.reserve(triplets.size());
    m.values.reserve(triplets.size());
    for (std::size_t i = 0; i < rows; ++i) {
        Entry* const first = bucket.data() + start[i];
        Entry* const last = bucket.data() + start[i + 1];
        for (Entry* it = first + 1; it < last; ++it) {
            const Entry e = *it;
            Entry* hole = it;
            for (; hole != first && (hole - 1)->col > e.col; --hole) *hole = *(hole - 1);
            *hole = e;
        }
        for (Entry* it = first; it != last; ++it) {
            // The test against first matters at a row's start, where columns.back() still belongs
            // to an earlier row and may hold the same column number.
            if (it != first && m.columns.back() == it->col) {
                m.values.back() += it->value;
            } else {
                m.columns.push_back(it->col);
                m.values.push_back(it->value);
            }
        }
        // Offsets count merged entries, so they can fall behind start once duplicates have been
        // summed.
        m.offsets.push_back(m.columns.size());
    }
    return m;
}

namespace {

// y = A·x for a matrix whose columns are known to be below x's length.
void mul(const CsrMatrix& a, std::span<const double> x, std::vector<double>& y) {
    for (std::size_t i = 0; i < a.rows; ++i) {
        double s = 0.0;
        for (std::size_t k = a.offsets[i]; k < a.offsets[i + 1]; ++k) s += a.values[k] * x[a.columns[k]];
        y[i] = s;
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

}  // namespace

Result<std::vector<double>> sparse_mat_vec_mul(const CsrMatrix& matrix,
                                               std::span<const double> x) {
    // Every column is checked before any product is formed, because mul indexes x unchecked.
    for (const std::size_t c : matrix.columns)
        if (c >= x.size()) return fail(KelvaneError::runtime_error("matrix column index out of range for x"));
    std::vector<double> y(matrix.rows);
    mul(matrix, x, y);
    return y;
}

Result<std::pair<CsrMatrix, std::vector<double>>> assemble(const TriangleMesh& mesh) {
    const std::size_t n = mesh.vertices.size();
    if (mesh.boundary_tags.size() != n || !gradient::mesh_is_well_formed(mesh, false))
        return fail(KelvaneError::runtime_error("mesh is malformed"));
    std::vector<char> fixed(n), placed(n);
    std::vector<double> value(n, 0.0);
    for (std::size_t v = 0; v < n; ++v) {
        const BoundaryTag tag = mesh.boundary_tags[v];
        // Inner and free vertices both get value 0 below, so only this flag tells a held zero from
        // an unknown.
        fixed[v] = tag != BoundaryTag::free;
        value[v] = tag == BoundaryTag::outer ? 1.0 : 0.0;
    }
    // Each element entry, in triangle order, is kept, moved to the right-hand side or dropped as it
    // comes: the same order a separate pass over the list of entries would see.
    std::vector<double> rhs(n, 0.0);
    std::vector<Triplet> kept;
    // Room for all nine entries of each triangle plus one diagonal per vertex, so the list never
    // reallocates.
    kept.reserve(9 * mesh.triangles.size() + n);
    // Elements are symmetric, so each coupling of a fixed and a free vertex arrives twice, as (r,
    // c) and (c, r). Only the copy with c >= r moves to the right-hand side, which subtracts it
    // once; the other is dropped. Dropping the fixed column along with the fixed row keeps the
    // matrix symmetric.
    auto place = [&](const Triplet& e) {
        const std::size_t r = e.row, c = e.col;
        if (!fixed[r] && !fixed[c]) {
            kept.push_back(e);
        } else if (fixed[r]) {
            // from_triplets sums duplicates, so a second 1 on this diagonal would turn the
            // identity row into 2; placed allows just one.
            if (c == r && !placed[r]) {
                kept.push_back({r, r, 1.0});
                placed[r] = 1;
            }
            if (c >= r && !fixed[c]) rhs[c] -= e.value * value[r];
        } else if (c >= r) {
            rhs[r] -= e.value * value[c];
        }
    };
    for (const auto& t : mesh.triangles) {
        const geo::Point2 p0 = mesh.vertices[t[0]], p1 = mesh.vertices[t[1]], p2 = mesh.vertices[t[2]];
        const double b[3] = {p1.y - p2.y, p2.y - p0.y, p0.y - p1.y};
        const double c[3] = {p2.x - p1.x, p0.x - p2.x, p1.x - p0.x};
        const double d = std::fabs(c[1] * b[0] - c[0] * b[1]);
        if (d < 1e-30) continue;
        // With d the double area, an entry is (b_i b_j + c_i c_j) / (2d). Corners (0,0), (1,0),
        // (0,1) give b = (-1, 1, 0), c = (-1, 0, 1) and d = 1, so the first row is 1, -0.5, -0.5.
        // If corner 0 is free and corner 1 is held at 1, the right side of corner 0 gains 0.5.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) place({t[i], t[j], (b[i] * b[j] + c[i] * c[j]) * (1.0 / d) * 0.5});
    }
    // Fixed vertices that no counted triangle touches still need their identity row. A free vertex
    // in that position keeps an empty row and a zero right side, so the solver leaves it at 0.
    for (std::size_t v = 0; v < n; ++v) {
        if (!fixed[v]) continue;
        if (!placed[v]) {
            kept.push_back({v, v, 1.0});
            placed[v] = 1;
        }
        rhs[v] = value[v];
    }
    return std::pair{from_triplets(n, n, kept), std::move(rhs)};
}

namespace {

// The conjugate-gradient loop over a matrix whose column indices are held as Col.  Each iteration makes
// three passes: A·p with p·Ap, then x, r and r·r, then p.  Every sum runs in ascending index order, as
// separate passes would, so the iterates are the same bit for bit.
template <class Col>
void conjugate_gradients(const CsrMatrix& a, std::span<const Col> columns, const std::vector<double>& rhs,
                         std::size_t max_iter, double tolerance, Solution& out) {
    const std::size_t n = rhs.size();
    const std::size_t* offsets = a.offsets.data();
    const double* values = a.values.data();
    const Col* cols = columns.data();
    out.u.assign(n, 0.0);
    double* x = out.u.data();
    std::vector<double> ax(n), ap(n);
    mul(a, out.u, ax);
    std::vector<double> r(n);
    // The start is zero, so the first residual, and with it the first search direction, is the
    // right-hand side.
    for (std::size_t i = 0; i < n; ++i) r[i] = rhs[i] - ax[i];
    std::vector<double> p = r;
    double rs = dot(r, r);
    out.residuals.push_back(std::sqrt(rs));
    double* pp = p.data();
    double* pr = r.data();
    double* pap_v = ap.data();
    for (std::size_t it = 0; it < max_iter; ++it) {
        double pap = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) s += values[k] * pp[cols[k]];
            pap_v[i] = s;
            pap += pp[i] * s;
        }
        // This must precede the division by pap. A zero residual makes p zero and ends here too,
        // before beta could divide by rs = 0; no residual is recorded for such a pass.
        if (std::fabs(pap) < 1e-30) break;
        const double alpha = rs / pap;
        double rs_new = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * pp[i];
            pr[i] -= alpha * pap_v[i];
            rs_new += pr[i] * pr[i];
        }
        out.residuals.push_back(std::sqrt(rs_new));
        if (std::sqrt(rs_new) < tolerance) break;
        // Beta needs the old rs, so rs is replaced only after the direction has been updated.
        const double beta = rs_new / rs;
        for (std::size_t i = 0; i < n; ++i) pp[i] = pr[i] + beta * pp[i];
        rs = rs_new;
    }
}

}  // namespace

Result<Solution> solve_laplace_with_history(const TriangleMesh& mesh, std::size_t max_iter,
                                            double tolerance) {
    auto sys = assemble(mesh);
    if (!sys) return fail(std::move(sys.error()));
    const CsrMatrix& a = sys->first;
    Solution out;
    // 32-bit column indices halve the index traffic of the product when every column fits.
    if (a.cols <= std::numeric_limits<std::uint32_t>::max()) {
        std::vector<std::uint32_t> narrow(a.columns.size());
        std::transform(a.columns.begin(), a.columns.end(), narrow.begin(),
                       [](std::size_t c) { return static_cast<std::uint32_t>(c); });
        // The index type is spelled out because a vector argument cannot deduce the span's element
        // type. Both branches do the same arithmetic, so the width does not affect the result.
        conjugate_gradients<std::uint32_t>(a, narrow, sys->second, max_iter, tolerance, out);
    } else {
        conjugate_gradients<std::size_t>(a, a.columns, sys->second, max_iter, tolerance, out);
    }
    return out;
}

Result<std::vector<double>> solve_laplace(const TriangleMesh& mesh, std::size_t max_iter,
                                          double tolerance) {
    auto s = solve_laplace_with_history(mesh, max_iter, tolerance);
    if (!s) return fail(std::move(s.error()));
    return std::move(s->u);
}

}  // namespace kelvane::mesh::laplace
