/*
 * Folds a list of transform functions into one matrix. parse_svg_transform cuts out each name and
 * its bracketed text, parse_coords turns that text into numbers, and factor builds the matrix to
 * multiply on. Each full pass consumes the text through a closing bracket, so the loop ends.
 */
#include "svg/transform.hpp"

#include <cmath>
#include <vector>

#include "svg/path.hpp"
#include "svg/text.hpp"

namespace kelvane::svg {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

geo::Matrix factor(std::string_view name, const std::vector<double>& v) {
    const std::size_t n = v.size();
    if (name == "matrix") {
        if (n != 6) return geo::identity();
        // Stored by columns: x' = v[0]x + v[2]y + v[4] and y' = v[1]x + v[3]y + v[5].
        return {{v[0], v[1], 0, v[2], v[3], 0, v[4], v[5], 1}};
    }
    if (name == "translate") return geo::translation(n > 0 ? v[0] : 0, n > 1 ? v[1] : 0);
    if (name == "scale") {
        if (n == 0) return geo::identity();
        return geo::scaling(v[0], n > 1 ? v[1] : v[0]);
    }
    if (name == "rotate") {
        if (n == 0) return geo::identity();
        if (n < 3) return geo::rotation(v[0]);
        return geo::rotate_pre(geo::identity(), geo::Point2{v[1], v[2]}, v[0]);
    }
    // skewX(45) adds y to x, so (0, 10) lands near (10, 10).
    if (name == "skewX") return {{1, 0, 0, std::tan((n > 0 ? v[0] : 0) * geo::k_deg_to_rad), 1, 0, 0, 0, 1}};
    if (name == "skewY") return {{1, std::tan((n > 0 ? v[0] : 0) * geo::k_deg_to_rad), 0, 0, 1, 0, 0, 0, 1}};
    return geo::identity();
}

}  // namespace

geo::Matrix parse_svg_transform(std::string_view text) {
    geo::Matrix m = geo::identity();
    std::string_view rest = trim_white_space(text);
    while (!rest.empty()) {
        // Commas and other non-letters between functions are passed over.
        std::size_t i = 0;
        while (i < rest.size() && !is_ascii_letter(rest[i])) ++i;
        if (i == rest.size()) break;
        std::size_t j = i;
        while (j < rest.size() && is_ascii_letter(rest[j])) ++j;
        const std::string_view name = rest.substr(i, j - i);
        const std::string_view after = trim_white_space_start(rest.substr(j));
        if (after.empty() || after[0] != '(') break;
        const std::size_t close = after.find(')', 1);
        if (close == std::string_view::npos) break;
        // The new factor goes on the right: "translate(10) scale(2)" takes x = 1 to 2, then to 12.
        m = geo::mul(m, factor(name, parse_coords(after.substr(1, close - 1))));
        rest = trim_white_space_start(after.substr(close + 1));
    }
    return m;
}

}  // namespace kelvane::svg
