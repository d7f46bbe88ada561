/*
 * Fills "{name}" and "{name:spec}" placeholders in text templates, and parses the numbers,
 * whitespace and include lines that go with them. One scanner splits a template into text and
 * placeholders, and both rendering and template compiling are built on it, so they agree on where
 * a placeholder begins and ends. Names holding '.' or '[' belong to a separate path pass; each
 * pass writes back unchanged what it cannot resolve, so the passes can run one after the other on
 * the same text. A value with a spec is formatted as a number when it parses as one in full, and
 * is copied as it stands otherwise.
 */
#include "fstring/named.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/float_format.hpp"
#include "lib/numeric.hpp"

namespace kelvane::fstring {
namespace {

bool path_style(std::string_view name) { return name.find_first_of(".[") != std::string_view::npos; }

// Only `a` is folded, so `lower` must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// N of a ".N" or ".Nf" spec: an optional '+' then decimal digits.  Nothing for anything else or a
// value beyond the fixed formatter's range.
std::optional<int> fixed_precision(std::string_view spec) {
    if (spec.empty() || spec[0] != '.') return std::nullopt;
    std::string_view n = spec.substr(1);
    // The suffix goes before the sign: ".+2f" becomes "+2", then "2". ".f" and ".+" leave nothing
    // and are refused below.
    if (!n.empty() && n.back() == 'f') n.remove_suffix(1);
    if (!n.empty() && n[0] == '+') n.remove_prefix(1);
    if (n.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : n) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so v stays small and a long run of digits cannot overflow it.
        if (v > static_cast<std::uint64_t>(k_max_fixed_precision)) return std::nullopt;
    }
    return static_cast<int>(v);
}

void append_number(std::string& out, double v, std::string_view spec) {
    if (spec == "d") {
        // The longest result, the lowest 64-bit integer, takes 20 characters, so to_chars has room
        // for every value.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, saturating_cast<std::int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    if (auto n = fixed_precision(spec)) {
        append_float_fixed(out, v, *n, 0);
        return;
    }
    // The empty spec, any unknown spec and precisions beyond 65535.
    append_float_plain(out, v);
}

// Calls placeholder(inner) for each "{inner}" and text(piece) for the text between; an unclosed "{"
// and what follows it are text.
template <class Text, class Placeholder>
void scan(std::string_view tmpl, Text&& text, Placeholder&& placeholder) {
    std::size_t at = 0;
    while (at < tmpl.size()) {
        const std::size_t open = tmpl.find('{', at);
        if (open == std::string_view::npos) break;
        // The first '}' closes, whatever lies between: "{a{b}" yields the single placeholder
        // "a{b". There is no escape for braces.
        const std::size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) break;
        text(tmpl.substr(at, open - at));
        placeholder(tmpl.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    // Runs even when nothing is left, so text() must accept an empty piece.
    text(tmpl.substr(at));
}

void append_verbatim(std::string& out, std::string_view inner) {
    out += '{';
    out += inner;
    out += '}';
}

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters.
bool is_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 character ending at `end` (exclusive) or starting at `begin`; returns its length
// in bytes, 0 if the bytes are not a well-formed character.
std::size_t char_at_front(std::string_view s, char32_t& c) {
    // Reads s[0] unconditionally, so s must not be empty; both loops of trim_unicode check that
    // first.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    // The mask drops the length bits of the lead byte. For E2 80 83, n is 3 and the mask 0x0F
    // leaves 2; the next two bytes add six bits each, giving 0x80 and then 0x2003, a space.
    c = n == 1 ? b0 : (b0 & (0x7F >> n));
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return n;
}

std::string_view trim_unicode(std::string_view s) {
    char32_t c;
    while (!s.empty()) {
        const std::size_t n = char_at_front(s, c);
        if (n == 0 || !is_space(c)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::size_t n = char_at_front(s.substr(start), c);
        // The decoded character must end exactly at the end of s; otherwise remove_suffix would
        // cut bytes that do not belong to it.
        if (n == 0 || start + n != s.size() || !is_space(c)) break;
        s.remove_suffix(n);
    }
    return s;
}

// The value of unsigned digits with an optional point and fraction (no exponent) when both the digits
// read as a whole number m and the power 10^k of the k fraction digits are exact doubles (m <= 2^53,
// k <= 22): then m / 10^k is one correctly rounded division, the value from_chars gives.  Nothing
// otherwise.
std::optional<double> exact_decimal(std::string_view body) {
    static constexpr double k_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t m = 0;
    std::size_t digits = 0, fraction = 0;
    bool point = false;
    for (const char c : body) {
        // A second point is not noticed here: parse_number has already checked the shape of the
        // text, with one point at most and at least one digit.
        if (c == '.') {
            point = true;
            continue;
        }
        // Leading zeros count as digits too. The limit also keeps `fraction` at 19 or less, within
        // k_powers.
        if (!is_digit(c) || ++digits > 19) return std::nullopt;  // 19 digits always fit in 64 bits
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++fraction;
    }
    if (m > (std::uint64_t{1} << 53)) return std::nullopt;
    // For "12.50", m is 1250 and fraction is 2, so the result is 1250 / 100 = 12.5.
    return static_cast<double>(m) / k_powers[fraction];
}

}  // namespace

std::optional<double> parse_number(std::string_view t) {
    std::string_view body = t;
    bool negative = false;
    // The sign is taken off first because from_chars refuses a leading '+'. Negating at the end
    // also keeps the sign of "-0".
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignore_case(body, "nan")) return negative ? -std::nan("") : std::nan("");
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    // Refuses "", "-", "." and "e5", while "5." and ".5" pass with one digit each.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < body.size() && is_digit(body[i])) ++i;
        if (i == exp_start) return std::nullopt;
    }
    // The whole text must be a number: surrounding spaces or a unit, as in "5 mm", make it plain
    // text.
    if (i != body.size()) return std::nullopt;
    if (auto v = exact_decimal(body)) return negative ? -*v : *v;
    double v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod rounds it to infinity or (a denormal or) zero.
        std::string copy(body);
        // from_chars leaves v untouched when out of range, so v must be set here; strtod needs the
        // terminated copy.
        v = std::strtod(copy.c_str(), nullptr);
    }
    return negative ? -v : v;
}

namespace {

template <class Vars>
void render_into(std::string& out, std::string_view tmpl, const Vars& vars) {
    scan(
        tmpl, [&](std::string_view text) { out += text; },
        [&](std::string_view inner) {
            // Without a colon, substr(0, npos) takes the whole inner text as the name. Splitting
            // before the path test keeps "{x:.2f}" a plain name despite the point in its spec.
            const std::size_t colon = inner.find(':');
            const std::string_view name = inner.substr(0, colon);
            if (path_style(name)) return append_verbatim(out, inner);
            const auto* value = vars.find(name);
            if (!value) return append_verbatim(out, inner);
            if (colon == std::string_view::npos) {
                // No spec means no number parsing, so "007" stays "007"; "{x:}" has an empty spec
                // and does go through it. Inserted values are not scanned again, so braces in them
                // stay text.
                out += *value;
                return;
            }
            append_formatted_value(out, *value, inner.substr(colon + 1));
        });
}

template <class Vars>
std::string render(std::string_view tmpl, const Vars& vars) {
    std::string out;
    out.reserve(tmpl.size());
    render_into(out, tmpl, vars);
    return out;
}

}  // namespace

void render_named_into(std::string& out, std::string_view tmpl, const NamedVars& vars) { render_into(out, tmpl, vars); }
void render_named_into(std::string& out, std::string_view tmpl, const NamedViews& vars) { render_into(out, tmpl, vars); }

void append_formatted_value(std::string& out, std::string_view value, std::string_view spec) {
    const auto number = parse_number(value);
    // "inf" and "nan" count as numbers here, in any letter case.
    if (!number) {
        out += value;
        return;
    }
    append_number(out, *number, spec);
}

// Text pieces are views into `tmpl`, so its characters must outlive the compiled template. A
// placeholder keeps only its index in `names`, so values must later be matched to that same order.
CompiledTemplate::CompiledTemplate(std::string_view tmpl, const std::vector<std::string_view>& names) {
    has_line_break_ = tmpl.find_first_of("\r\n") != std::string_view::npos;
    // Adjacent text pieces are adjacent in the template: they merge into one view.
    auto add_text = [&](std::string_view t) {
        if (t.empty()) return;
        // A negative slot marks text. With "a{x.y}b", the three pieces touch in memory and end up
        // as one.
        if (!pieces_.empty() && pieces_.back().slot < 0 &&
            pieces_.back().text.data() + pieces_.back().text.size() == t.data()) {
            pieces_.back().text = {pieces_.back().text.data(), pieces_.back().text.size() + t.size()};
            return;
        }
        pieces_.push_back({t});
    };
    scan(tmpl, add_text, [&](std::string_view inner) {
        // Stepping one character back is valid because scan passes the view found directly between
        // '{' and '}' in `tmpl`.
        const std::string_view whole(inner.data() - 1, inner.size() + 2);  // with its braces
        const std::size_t colon = inner.find(':');
        const std::string_view name = inner.substr(0, colon);
        if (path_style(name)) return add_text(whole);
        // The first match wins, so a name repeated in `names` always resolves to its lowest index.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) {
                Piece p;
                p.slot = static_cast<int>(k);
                if (colon != std::string_view::npos) {
                    // Tells "{x:}" from "{x}", which both have an empty spec.
                    p.has_spec = true;
                    p.spec = inner.substr(colon + 1);
                }
                pieces_.push_back(p);
                return;
            }
        add_text(whole);
    });
}

std::string render_named(std::string_view tmpl, const NamedVars& vars) { return render(tmpl, vars); }
std::string render_named(std::string_view tmpl, const NamedViews& vars) { return render(tmpl, vars); }

void resolve_path_vars_into(std::string& out, std::string_view tmpl, const PathVars& vars) {
    if (vars.empty() || tmpl.find('{') == std::string_view::npos) {
        out += tmpl;
        return;
    }
    std::string key;
    scan(
        tmpl, [&](std::string_view text) { out += text; },
        [&](std::string_view inner) {
            // No colon is split off here: the whole inner text is tested and is the key, so
            // "{a.b:d}" is looked up as "a.b:d".
            if (!path_style(inner)) return append_verbatim(out, inner);
            key.assign(inner);
            const auto it = vars.find(key);
            if (it == vars.end()) return append_verbatim(out, inner);
            out += it->second;
        });
}

std::string resolve_path_vars(std::string_view tmpl, const PathVars& vars) {
    std::string out;
    out.reserve(tmpl.size());
    resolve_path_vars_into(out, tmpl, vars);
    return out;
}

std::optional<std::string> parse_include_directive(std::string_view line) {
    constexpr std::string_view prefix = "@include(";
    const std::string_view t = trim_unicode(line);
    // The length test comes first, so back() never sees an empty view and the count below cannot
    // wrap. "@include()" passes and gives an empty string, not nullopt.
    if (t.size() <= prefix.size() || !t.starts_with(prefix) || t.back() != ')') return std::nullopt;
    return std::string(trim_unicode(t.substr(prefix.size(), t.size() - prefix.size() - 1)));
}

}  // namespace kelvane::fstring
