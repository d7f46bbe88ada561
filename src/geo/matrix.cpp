/*
 * Implements 2D affine transforms as 3x3 matrices in one column-major array of nine, with the
 * translation in m[6] and m[7]. The factories feed mul, and the pre and post variants wrap a
 * factory's matrix around an optional centre before multiplying it on the left or right. decompose
 * splits a matrix into translation, angle, scales and skew, and invert_nonsingular and
 * has_zero_scale rest on its scales. The functions at the end convert between columns and rows or
 * text.
 */
#include "geo/matrix.hpp"

#include <cmath>

#include "lib/float_format.hpp"

namespace kelvane::geo {
namespace {

using Column = std::array<double, 3>;

Column column(const Matrix& a, int c) { return {a.m[3 * c], a.m[3 * c + 1], a.m[3 * c + 2]}; }

Column column_cross(const Column& a, const Column& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double column_dot(const Column& a, const Column& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double squared_distance(const Matrix& a, const Matrix& b) {
    double sum = 0;
    for (int i = 0; i < 9; ++i) {
        const double d = a.m[i] - b.m[i];
        sum += d * d;
    }
    return sum;
}

// Sine and cosine of one angle from the one combined call.
void sin_cos_deg(double angle_deg, double& s, double& c) { ::sincos(angle_deg * k_deg_to_rad, &s, &c); }

}  // namespace

Matrix identity() { return {}; }

Matrix translation(double tx, double ty) { return {{1, 0, 0, 0, 1, 0, tx, ty, 1}}; }

Matrix rotation(double angle_deg) {
    double s, c;
    sin_cos_deg(angle_deg, s, c);
    return {{c, s, 0, -s, c, 0, 0, 0, 1}};
}

Matrix scaling(double sx, double sy) { return {{sx, 0, 0, 0, sy, 0, 0, 0, 1}}; }

// x gains shx * y and y gains shy * x: shearing(2, 0) sends (0, 1) to (2, 1).
Matrix shearing(double shx, double shy) { return {{1, shy, 0, shx, 1, 0, 0, 0, 1}}; }

// The product applies b first, then a. With a = translation(10, 0) and b = scaling(2, 2), the
// point (1, 0) goes to (12, 0); swapped, it goes to (22, 0).
Matrix mul(const Matrix& a, const Matrix& b) {
    Matrix r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            r.m[3 * j + i] = a.m[i] * b.m[3 * j] + a.m[3 + i] * b.m[3 * j + 1] + a.m[6 + i] * b.m[3 * j + 2];
    return r;
}

Matrix wrap_center(const Matrix& x, std::optional<Point2> center) {
    if (!center) return x;
    // Read from the right: bring the centre to the origin, apply x, put the centre back. Without
    // the two shifts x would act about the origin.
    return mul(mul(translation(center->x, center->y), x), translation(-center->x, -center->y));
}

// The pre forms multiply on the left, so the new step acts after m and the centre is in m's output
// coordinates.
Matrix rotate_pre(const Matrix& m, std::optional<Point2> center, double angle_deg) {
    return mul(wrap_center(rotation(angle_deg), center), m);
}
// The post forms multiply on the right, so the new step acts before m and the centre is in m's
// input coordinates.
Matrix rotate_post(const Matrix& m, std::optional<Point2> center, double angle_deg) {
    return mul(m, wrap_center(rotation(angle_deg), center));
}
Matrix scale_pre(const Matrix& m, std::optional<Point2> center, double sx, double sy) {
    return mul(wrap_center(scaling(sx, sy), center), m);
}
Matrix scale_post(const Matrix& m, std::optional<Point2> center, double sx, double sy) {
    return mul(m, wrap_center(scaling(sx, sy), center));
}
Matrix shear_pre(const Matrix& m, std::optional<Point2> center, double shx, double shy) {
    return mul(wrap_center(shearing(shx, shy), center), m);
}
Matrix shear_post(const Matrix& m, std::optional<Point2> center, double shx, double shy) {
    return mul(m, wrap_center(shearing(shx, shy), center));
}
Matrix translate_pre(const Matrix& m, double tx, double ty) { return mul(translation(tx, ty), m); }
Matrix translate_post(const Matrix& m, double tx, double ty) { return mul(m, translation(tx, ty)); }

// The product of translation, rotation, scale and skew, so the skew acts first. The x column is
// the rotated (sx, 0), the y column the rotated (sx * t, sy).
Matrix from_compose(double tx, double ty, double angle_deg, double sx, double sy, double skew_deg) {
    double s, c;
    sin_cos_deg(angle_deg, s, c);
    const double t = std::tan(skew_deg * k_deg_to_rad);
    return {{sx * c, sx * s, 0, sx * c * t - sy * s, sx * s * t + sy * c, 0, tx, ty, 1}};
}

// Cross products of column pairs are the rows of the inverse times the determinant, hence c[i][j]
// goes to row i, column j. The determinant must not be zero; invert_nonsingular tests the scales
// first.
Matrix invert(const Matrix& m) {
    const Column x = column(m, 0), y = column(m, 1), z = column(m, 2);
    const Column c[3] = {column_cross(y, z), column_cross(z, x), column_cross(x, y)};
    const double r = 1.0 / column_dot(x, c[0]);
    Matrix out;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out.m[3 * j + i] = c[i][j] * r;
    return out;
}

std::optional<Matrix> invert_nonsingular(const Matrix& m) {
    const Decomposition d = decompose(m);
    // sy is the determinant over sx, so parallel columns show up here: (1, 0) and (2, 0) give sx =
    // 1, sy = 0 and no inverse.
    if (std::abs(d.sx) < k_parameter_tolerance || std::abs(d.sy) < k_parameter_tolerance) return std::nullopt;
    return invert(m);
}

bool eq(const Matrix& a, const Matrix& b) { return squared_distance(a, b) < k_parameter_tolerance; }

// tol is squared because the distance is: 0.1 accepts sums below 0.01. The comparison is strict,
// so tol = 0 rejects even equal matrices.
bool is_close(const Matrix& a, const Matrix& b, double tol) { return tol * tol > squared_distance(a, b); }

bool is_identity(const Matrix& m) { return squared_distance(m, identity()) < k_parameter_tolerance; }

std::expected<double, std::string_view> get(const Matrix& m, std::size_t row, std::size_t col) {
    if (col > 2) return std::unexpected(std::string_view("column index out of bounds"));
    if (row > 2) return std::unexpected(std::string_view("index out of bounds"));
    return m.m[3 * col + row];
}

// sx is a length and not negative, so a mirror shows up in sy: scaling(-1, 1) comes back as an
// angle of pi with sx = 1 and sy = -1.
Decomposition decompose(const Matrix& t) {
    const auto& m = t.m;
    Decomposition d;
    d.tx = m[6];
    d.ty = m[7];
    const double sx2 = m[0] * m[0] + m[1] * m[1];
    d.sx = std::sqrt(sx2);
    d.angle_rad = std::atan2(m[1], m[0]);
    // A zero x column gives no direction and no divisor, so sy becomes the plain length of the y
    // column, without a sign.
    if (sx2 == 0) {
        d.sy = std::sqrt(m[3] * m[3] + m[4] * m[4]);
        d.skew_rad = 0;
    } else {
        double s, c;
        ::sincos(d.angle_rad, &s, &c);
        d.sy = (m[0] * m[4] - m[1] * m[3]) / d.sx;
        // The y column projected on the x column's direction is sx * tan(skew); dividing by sx
        // leaves the tangent.
        d.skew_rad = std::atan((m[3] * c + m[4] * s) / d.sx);
    }
    return d;
}

double determinant_2x2(const Matrix& t) { return t.m[0] * t.m[4] - t.m[1] * t.m[3]; }

bool is_flipped(const Matrix& t) { return t.m[3] * t.m[1] > t.m[4] * t.m[0]; }

bool has_zero_scale(const Matrix& m, double tolerance) {
    const Decomposition d = decompose(m);
    return tolerance > std::abs(d.sy) || tolerance > std::abs(d.sx);
}

double x_axis_angle_deg(const Matrix& t) { return std::atan2(t.m[1], t.m[0]) * k_rad_to_deg; }
// Measured from the x axis, so the identity gives 90 and not 0.
double y_axis_angle_deg(const Matrix& t) { return std::atan2(t.m[4], t.m[3]) * k_rad_to_deg; }

Matrix with_translation(const Matrix& m, double tx, double ty) {
    Matrix r = m;
    r.m[6] = tx;
    r.m[7] = ty;
    return r;
}

// All four corners are mapped because a rotation can make any of them an extreme. Up to rounding,
// a quarter turn takes x = 0, y = 0, w = 2, h = 1 to x = -1, y = 0, w = 1, h = 2.
Box transform_rectangle(const Matrix& m, const Box& b) {
    const Point2 corners[4] = {
        transform_point(m, {b.x, b.y}),
        transform_point(m, {b.x + b.w, b.y}),
        transform_point(m, {b.x + b.w, b.y + b.h}),
        transform_point(m, {b.x, b.y + b.h}),
    };
    // fmin/fmax return the other operand when one is NaN.
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (int i = 1; i < 4; ++i) {
        x0 = std::fmin(x0, corners[i].x);
        x1 = std::fmax(x1, corners[i].x);
        y0 = std::fmin(y0, corners[i].y);
        y1 = std::fmax(y1, corners[i].y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

std::array<std::array<double, 3>, 3> to_rows(const Matrix& t) {
    const auto& m = t.m;
    return {{{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {0.0, 0.0, 1.0}}};
}

std::array<std::array<double, 4>, 4> to_rows_4x4(const Matrix& t) {
    const auto& m = t.m;
    // The inserted z row and column move the translation to index 3, where from_rows looks for it.
    return {{{m[0], m[3], 0.0, m[6]}, {m[1], m[4], 0.0, m[7]}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}}};
}

std::expected<Matrix, RowShapeError> from_rows(const RowData& d) {
    const auto& v = d.value;
    if (d.count == 3) {
        for (int r = 0; r < 3; ++r)
            if (d.length[r] != 3) return std::unexpected(RowShapeError::not_3x3);
        // The given bottom row is not read; 0, 0, 1 is stored whatever it holds.
        return Matrix{{v[0][0], v[1][0], 0, v[0][1], v[1][1], 0, v[0][2], v[1][2], 1}};
    }
    if (d.count == 4 && d.length[0] == 4 && d.length[1] >= 4)
        return Matrix{{v[0][0], v[1][0], 0, v[0][1], v[1][1], 0, v[0][3], v[1][3], 1}};
    return std::unexpected(RowShapeError::not_3x3_or_4x4);
}

std::string to_text(const Matrix& t) {
    const auto& m = t.m;
    std::string out;
    out.reserve(96);
    const double rows[2][3] = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}};
    for (int r = 0; r < 2; ++r) {
        out += r == 0 ? "[[" : " [";
        for (int c = 0; c < 3; ++c) {
            if (c) out += ' ';
            append_float_fixed(out, rows[r][c], 4, 8);
        }
        out += "]\n";
    }
    out += " [ 0.0000   0.0000   1.0000]]";
    return out;
}

std::string to_repr(const Matrix& t) {
    const auto& m = t.m;
    std::string out = "Matrix([[";
    const double rows[2][3] = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}};
    for (int r = 0; r < 2; ++r) {
        if (r) out += "], [";
        for (int c = 0; c < 3; ++c) {
            if (c) out += ", ";
            out += format_float_plain(rows[r][c]);
        }
    }
    out += "], [0.0, 0.0, 1.0]])";
    return out;
}

}  // namespace kelvane::geo
