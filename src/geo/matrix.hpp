#pragma once
// The affine transforms: the 2D one, a 3x3 matrix of doubles stored by columns, and the 3D Matrix4.
//
// Column 0 (m[0], m[1], m[2]) is the image of the x unit vector, column 1 (m[3], m[4], m[5]) that of the
// y unit vector, column 2 (m[6], m[7], m[8]) the translation; row r, column c is m[3c + r].  Points are
// column vectors: (x, y) maps to (m0·x + m3·y + m6, m1·x + m4·y + m7).
//
// Every operation computes all nine entries with full 3x3 arithmetic (no term that multiplies a known
// zero is skipped), so an infinite or NaN entry spreads exactly as the arithmetic says.  Nothing here
// allocates.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "geo/types.hpp"

namespace kelvane::geo {

struct Matrix {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// A 4x4 transform by columns x, y, z, w; p maps to x·p.x + y·p.y + z·p.z + w (the fourth row is unused).
struct Matrix4 {
    std::array<double, 4> x{1, 0, 0, 0}, y{0, 1, 0, 0}, z{0, 0, 1, 0}, w{0, 0, 0, 1};
    Point3 apply(Point3 p) const {
        return {x[0] * p.x + y[0] * p.y + z[0] * p.z + w[0], x[1] * p.x + y[1] * p.y + z[1] * p.z + w[1],
                x[2] * p.x + y[2] * p.y + z[2] * p.z + w[2]};
    }
};

// Degrees to radians and back, as multiplications by these factors.
inline constexpr double k_deg_to_rad = 0.017453292519943295;
inline constexpr double k_rad_to_deg = 57.29577951308232;

// ---- elementary matrices -------------------------------------------------------------------

Matrix identity();
Matrix translation(double tx, double ty);
// Counter-clockwise by `angle_deg` degrees; sine and cosine are neither rounded nor snapped.
Matrix rotation(double angle_deg);
Matrix scaling(double sx, double sy);
// x' = x + shx·y, y' = shy·x + y.
Matrix shearing(double shx, double shy);

// ---- products and composition --------------------------------------------------------------

// A · B: B acts first on points.
Matrix mul(const Matrix& a, const Matrix& b);
inline Matrix operator*(const Matrix& a, const Matrix& b) { return mul(a, b); }

// X when no centre is given, else T(c) · X · T(−c): X applied about the point c.
Matrix wrap_center(const Matrix& x, std::optional<Point2> center);

// "pre" puts the new transform on the left (it acts after `m`), "post" on the right (it acts first).
Matrix rotate_pre(const Matrix& m, std::optional<Point2> center, double angle_deg);
Matrix rotate_post(const Matrix& m, std::optional<Point2> center, double angle_deg);
Matrix scale_pre(const Matrix& m, std::optional<Point2> center, double sx, double sy);
Matrix scale_post(const Matrix& m, std::optional<Point2> center, double sx, double sy);
Matrix shear_pre(const Matrix& m, std::optional<Point2> center, double shx, double shy);
Matrix shear_post(const Matrix& m, std::optional<Point2> center, double shx, double shy);
Matrix translate_pre(const Matrix& m, double tx, double ty);
Matrix translate_post(const Matrix& m, double tx, double ty);

// T(tx, ty) · R(angle) · S(sx, sy) · Kx(tan(skew)), angles in degrees.
Matrix from_compose(double tx, double ty, double angle_deg, double sx, double sy, double skew_deg);

// ---- inverse, equality, access -------------------------------------------------------------

// The full 3x3 inverse through the cross products of the columns; no singularity test, so a zero
// determinant gives infinite or NaN entries.
Matrix invert(const Matrix& m);
// The inverse, or nullopt when the decomposed scale on either axis is below 1e-12 in magnitude.
std::optional<Matrix> invert_nonsingular(const Matrix& m);

// Approximate: the sum of the nine squared entry differences is strictly below 1e-12 (not transitive).
bool eq(const Matrix& a, const Matrix& b);
// tol² strictly above the sum of the nine squared entry differences.
bool is_close(const Matrix& a, const Matrix& b, double tol);
bool is_identity(const Matrix& m);

// m[3·col + row]; the column is checked first.  The error is the message text.
std::expected<double, std::string_view> get(const Matrix& m, std::size_t row, std::size_t col);

// ---- queries -------------------------------------------------------------------------------

// Translation, rotation, scale and skew of a matrix; `from_compose` of these values (in degrees)
// gives the matrix back when sx > 0.  sx never is negative; a reflection makes sy negative.
struct Decomposition {
    double tx = 0, ty = 0;
    double angle_rad = 0;
    double sx = 0, sy = 0;
    double skew_rad = 0;
    bool operator==(const Decomposition&) const = default;
};
Decomposition decompose(const Matrix& m);

double determinant_2x2(const Matrix& m);
// Negative 2x2 determinant; zero is not flipped.
bool is_flipped(const Matrix& m);
// True when either decomposed scale is below the tolerance in magnitude.
bool has_zero_scale(const Matrix& m, double tolerance);
double x_axis_angle_deg(const Matrix& m);
double y_axis_angle_deg(const Matrix& m);

Matrix with_translation(const Matrix& m, double tx, double ty);

// ---- applying ------------------------------------------------------------------------------

inline Point2 transform_point(const Matrix& t, Point2 p) {
    const auto& m = t.m;
    return {m[0] * p.x + m[3] * p.y + m[6], m[1] * p.x + m[4] * p.y + m[7]};
}
inline Point2 transform_vector(const Matrix& t, Point2 v) {
    const auto& m = t.m;
    return {m[0] * v.x + m[3] * v.y, m[1] * v.x + m[4] * v.y};
}

// An axis-aligned box given as origin and size.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};
// The axis-aligned box of the four transformed corners; NaN coordinates are skipped where another
// corner has a number.
Box transform_rectangle(const Matrix& m, const Box& box);

// ---- row-major views -----------------------------------------------------------------------

// The bottom row is always shown as the literal (0, 0, 1).
std::array<std::array<double, 3>, 3> to_rows(const Matrix& m);
// The 4x4 form: z passes through unchanged.
std::array<std::array<double, 4>, 4> to_rows_4x4(const Matrix& m);

// The leading entries of row-major input data: the number of rows, the length of each of the first
// four rows and their first four entries.  Keeping only these bounds the work on arbitrary input.
struct RowData {
    std::size_t count = 0;
    std::array<std::size_t, 4> length{};
    std::array<std::array<double, 4>, 4> value{};
};
enum class RowShapeError { not_3x3, not_3x3_or_4x4 };
// Three rows of exactly three entries (the third row is ignored), or four rows whose first row has
// exactly four entries and whose second has at least four (the z row and column are ignored).
std::expected<Matrix, RowShapeError> from_rows(const RowData& rows);

// "[[  1.0000   0.0000   0.0000]\n [ ...]\n [ 0.0000   0.0000   1.0000]]": four decimals in fields of 8.
std::string to_text(const Matrix& m);
// "Matrix([[1, 0, 0], [0, 1, 0], [0.0, 0.0, 1.0]])": shortest round-trip decimals, no exponent.
std::string to_repr(const Matrix& m);

}  // namespace kelvane::geo
