#pragma once
// The template language of dialect templates, preamble, postscript and macro lines: "{name}" and
// "{name:spec}" from named variables, path-style "{machine.name}" from a flat map, and "@include(Name)".
// Nothing here fails: anything malformed is copied through unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvane::fstring {

// Named values (text, held as `Value`), unique by name, looked up by a linear scan: the sets in use hold
// a handful.
template <class Value>
class BasicNamedVars {
public:
    // Replaces the value of an existing name in place, or appends.  `name` must outlive the set.
    void set(std::string_view name, Value value) {
        for (auto& [n, v] : vars_)
            if (n == name) {
                v = std::move(value);
                return;
            }
        vars_.emplace_back(name, std::move(value));
    }
    // Appends without looking for the name: for callers that set each name once after clearing.
    void push(std::string_view name, Value value) { vars_.emplace_back(name, std::move(value)); }
    void set_str(std::string_view name, std::string_view value) { set(name, Value(value)); }
    const Value* find(std::string_view name) const {
        // Names mostly differ in length or first byte: those are compared before the bytes.
        for (const auto& [n, v] : vars_)
            if (n.size() == name.size() && (n.empty() || n[0] == name[0]) && n == name) return &v;
        return nullptr;
    }
    std::size_t size() const { return vars_.size(); }
    void clear() { vars_.clear(); }
    void reserve(std::size_t n) { vars_.reserve(n); }
    // Empties the set, moving each value whose capacity is at most `max_capacity` into `pool` for
    // reuse (larger ones are freed).
    void clear_into(std::vector<std::string>& pool, std::size_t max_capacity) {
        for (auto& [n, v] : vars_)
            if (v.capacity() <= max_capacity) pool.push_back(std::move(v));
        vars_.clear();
    }

private:
    std::vector<std::pair<std::string_view, Value>> vars_;
};

// Values owned by the set.
using NamedVars = BasicNamedVars<std::string>;
// Values that view text outliving the set.
using NamedViews = BasicNamedVars<std::string_view>;

using PathVars = std::unordered_map<std::string, std::string>;

// Appends the template to `out` with "{name}" replaced by its value and "{name:spec}" by its value
// formatted as a number ("" plain, "d" integer, ".N" / ".Nf" fixed).  Unknown names, path-style names
// (with '.' or '['), values that are not numbers and unclosed braces are copied verbatim.
void render_named_into(std::string& out, std::string_view tmpl, const NamedVars& vars);
void render_named_into(std::string& out, std::string_view tmpl, const NamedViews& vars);
std::string render_named(std::string_view tmpl, const NamedVars& vars);
std::string render_named(std::string_view tmpl, const NamedViews& vars);

// What "{name:spec}" writes for a value: the value formatted as a number by `spec`, or the value itself
// when it is no number.
void append_formatted_value(std::string& out, std::string_view value, std::string_view spec);

// A template split once into text and the placeholders of a fixed list of names, for rendering it many
// times: rendering the pieces in order, a slot's value for a placeholder without spec and
// append_formatted_value for one with, gives render_named_into's text for a set holding those names.
// Placeholders naming anything else are text ("{inner}" verbatim).  The pieces view the template, which
// must outlive them.
class CompiledTemplate {
public:
    struct Piece {
        std::string_view text;  // written as it is when slot < 0
        int slot = -1;          // index into the names
        bool has_spec = false;
        std::string_view spec;
    };
    CompiledTemplate() = default;
    CompiledTemplate(std::string_view tmpl, const std::vector<std::string_view>& names);
    const std::vector<Piece>& pieces() const { return pieces_; }
    bool empty() const { return pieces_.empty(); }
    // Whether the template holds a line feed or carriage return.
    bool has_line_break() const { return has_line_break_; }

private:
    std::vector<Piece> pieces_;
    bool has_line_break_ = false;
};

// Replaces each path-style placeholder (inner text with '.' or '[') found in the map by its value.
std::string resolve_path_vars(std::string_view tmpl, const PathVars& vars);
// The same, appended to `out`.
void resolve_path_vars_into(std::string& out, std::string_view tmpl, const PathVars& vars);

// The macro name of an "@include(Name)" line (trimmed of white space), or nothing.
std::optional<std::string> parse_include_directive(std::string_view line);

// The strict decimal grammar of variable values: optional sign, digits with an optional point and
// fraction (at least one digit), optional exponent; or inf, infinity, nan in any case.
std::optional<double> parse_number(std::string_view text);

}  // namespace kelvane::fstring
