#include "svg/entities.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kelvane::svg::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte of an XML name (non-ASCII bytes are taken as name characters).
bool is_name_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

// The offset just past the first `needle` at or after `from`, or the text's end.
std::size_t past(std::string_view text, std::size_t from, std::string_view needle) {
    const auto at = text.find(needle, from);
    return at == std::string_view::npos ? text.size() : at + needle.size();
}

// Past the '>' that ends a declaration, stepping over quoted literals.
std::size_t past_declaration(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') i = past(text, i + 1, std::string_view(&text[i], 1));
        else if (c == '>') return i + 1;
        else ++i;
    }
    return text.size();
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of a character reference "&#N;" or "&#xH;" at `i` and its code point; 0 when there is none
// (a reference to no Unicode scalar value stays as written).
std::size_t char_reference(std::string_view s, std::size_t i, unsigned long& cp) {
    if (s.substr(i, 2) != "&#") return 0;
    std::size_t j = i + 2;
    const bool hex = j < s.size() && s[j] == 'x';
    if (hex) ++j;
    const std::size_t digits = j;
    cp = 0;
    for (; j < s.size() && j - digits < 8; ++j) {
        const char c = s[j];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (j == digits || j >= s.size() || s[j] != ';') return 0;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return j + 1 - i;
}

// A literal entity value with its character references replaced.
std::string declared_value(std::string_view literal) {
    std::string out;
    out.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size();) {
        unsigned long cp = 0;
        if (const std::size_t n = char_reference(literal, i, cp)) {
            append_utf8(out, cp);
            i += n;
        } else {
            out += literal[i++];
        }
    }
    return out;
}

struct Entity {
    std::string value;
    bool internal = false;
    bool expanding = false;
};
using Table = std::unordered_map<std::string, Entity>;

// Reads one <!ENTITY ...> declaration starting after "<!ENTITY"; returns the offset past it.  The first
// declaration of a name binds.
std::size_t read_entity(std::string_view text, std::size_t i, Table& table) {
    const std::size_t end = past_declaration(text, i);
    while (i < end && is_space(text[i])) ++i;
    if (i < end && text[i] == '%') return end;  // a parameter entity
    const std::size_t name_start = i;
    while (i < end && is_name_byte(text[i])) ++i;
    if (i == name_start) return end;
    const std::string name(text.substr(name_start, i - name_start));
    while (i < end && is_space(text[i])) ++i;
    Entity entity;
    if (i < end && (text[i] == '"' || text[i] == '\'')) {
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos || close >= end) return end;
        entity.value = declared_value(text.substr(i + 1, close - i - 1));
        entity.internal = true;
    }
    table.try_emplace(name, std::move(entity));
    return end;
}

// Where the internal subset of the document type declaration starts and where the declaration ends;
// nothing without a declaration or a subset.
struct Doctype {
    std::size_t subset_start, end;
};

std::optional<Doctype> find_doctype(std::string_view text) {
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::string_view at = text.substr(i);
        if (at.starts_with("<?")) i = past(text, i + 2, "?>");
        else if (at.starts_with("<!--")) i = past(text, i + 4, "-->");
        else if (at.starts_with("<!DOCTYPE")) break;
        else return std::nullopt;
    }
    i += 9;
    while (i < text.size() && text[i] != '[' && text[i] != '>') {
        if (text[i] == '"' || text[i] == '\'') i = past(text, i + 1, std::string_view(&text[i], 1));
        else ++i;
    }
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    return Doctype{i + 1, 0};
}

// Reads the declarations of the subset starting at `i`; returns the offset past the declaration's '>'.
std::size_t read_subset(std::string_view text, std::size_t i, Table& table) {
    while (i < text.size()) {
        const std::string_view at = text.substr(i);
        if (at.starts_with("]")) return past_declaration(text, i + 1);
        if (at.starts_with("<!--")) i = past(text, i + 4, "-->");
        else if (at.starts_with("<?")) i = past(text, i + 2, "?>");
        else if (at.starts_with("<!ENTITY")) i = read_entity(text, i + 8, table);
        else if (at.starts_with("<!")) i = past_declaration(text, i + 2);
        else ++i;
    }
    return text.size();
}

bool is_predefined(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

class Expander {
public:
    Expander(Table& table, std::size_t limit) : table_(table), limit_(limit) {}

    std::string& out() { return out_; }

    Status copy(std::string_view s) {
        if (s.size() > limit_ - std::min(limit_, work_)) return too_large();
        work_ += s.size();
        out_.append(s);
        return {};
    }

    // Copies `s` with every reference to an internal entity replaced by its expansion.  In an attribute
    // value, the quotes and '<' that replacements bring are written as references, so they stay data.
    Status expand(std::string_view s, bool attribute) {
        struct Frame {
            std::string_view rest;
            Entity* entity;  // null for the caller's text
        };
        std::vector<Frame> stack{{s, nullptr}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            const std::size_t amp = top.rest.find('&');
            const std::string_view plain = top.rest.substr(0, amp);
            if (const Status st = top.entity && attribute ? copy_escaped(plain) : copy(plain); !st) return st;
            if (amp == std::string_view::npos) {
                if (top.entity) top.entity->expanding = false;
                stack.pop_back();
                continue;
            }
            std::size_t j = amp + 1;
            while (j < top.rest.size() && is_name_byte(top.rest[j])) ++j;
            const std::string_view name = top.rest.substr(amp + 1, j - amp - 1);
            const bool closed = j < top.rest.size() && top.rest[j] == ';';
            Entity* entity = nullptr;
            if (closed && !name.empty() && !is_predefined(name)) {
                const auto it = table_.find(std::string(name));
                if (it != table_.end() && it->second.internal) entity = &it->second;
            }
            if (!entity) {
                // Predefined, character, external and undeclared references stay for the parser.
                const std::size_t n = closed ? j + 1 - amp : 1;
                if (const Status st = copy(top.rest.substr(amp, n)); !st) return st;
                top.rest.remove_prefix(amp + n);
                continue;
            }
            if (entity->expanding)
                return fail(KelvaneError::svg_parse_error("entity '" + std::string(name) + "' refers to itself"));
            // Following a reference is work too, so that entities expanding to nothing cost their share.
            work_ += name.size() + 2;
            if (work_ > limit_) return too_large();
            top.rest.remove_prefix(j + 1);
            entity->expanding = true;
            stack.push_back({entity->value, entity});  // `top` is not used past this point
        }
        return {};
    }

private:
    Status too_large() const {
        return fail(KelvaneError::svg_parse_error("entity expansion passes 16 times the document's length or 64 MiB"));
    }

    Status copy_escaped(std::string_view s) {
        for (const char c : s) {
            const std::string_view piece = c == '"' ? "&quot;" : c == '\'' ? "&apos;" : c == '<' ? "&lt;"
                                                                                        : std::string_view(&c, 1);
            if (const Status st = copy(piece); !st) return st;
        }
        return {};
    }

    Table& table_;
    const std::size_t limit_;
    std::size_t work_ = 0;
    std::string out_;
};

}  // namespace

Result<std::optional<std::string>> expand_internal_entities(std::string_view text) {
    const auto doctype = find_doctype(text);
    if (!doctype) return std::optional<std::string>{};
    Table table;
    const std::size_t body = read_subset(text, doctype->subset_start, table);
    if (std::none_of(table.begin(), table.end(), [](const auto& e) { return e.second.internal; }))
        return std::optional<std::string>{};
    if (text.find('&', body) == std::string_view::npos) return std::optional<std::string>{};

    // 16 times the length, at most 64 MiB, but never less than the text itself.
    const std::size_t grown = text.size() > k_max_expanded_bytes / k_max_expansion_ratio
                                  ? k_max_expanded_bytes
                                  : text.size() * k_max_expansion_ratio;
    const std::size_t limit = std::max(text.size(), std::min(k_max_expanded_bytes, grown));
    Expander x(table, limit);
    x.out().reserve(std::min(limit, text.size() + text.size() / 4));
    if (const Status st = x.copy(text.substr(0, body)); !st) return fail(st.error());
    std::size_t i = body;
    // Content and tags: comments, CDATA sections and instructions are copied as they are; references are
    // expanded in character data and in quoted attribute values.
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (const Status st = x.expand(text.substr(i, lt == std::string_view::npos ? lt : lt - i), false); !st)
            return fail(st.error());
        if (lt == std::string_view::npos) break;
        const std::string_view at = text.substr(lt);
        std::size_t next;
        if (at.starts_with("<!--")) next = past(text, lt + 4, "-->");
        else if (at.starts_with("<![CDATA[")) next = past(text, lt + 9, "]]>");
        else if (at.starts_with("<?")) next = past(text, lt + 2, "?>");
        else if (at.starts_with("<!")) next = past_declaration(text, lt + 2);
        else {
            // A tag: its quoted values expanded, the rest copied.
            std::size_t k = lt;
            while (k < text.size() && text[k] != '>') {
                if (text[k] == '"' || text[k] == '\'') {
                    const std::size_t close = text.find(text[k], k + 1);
                    const std::size_t stop = close == std::string_view::npos ? text.size() : close;
                    if (const Status st = x.copy(text.substr(k, 1)); !st) return fail(st.error());
                    if (const Status st = x.expand(text.substr(k + 1, stop - k - 1), true); !st)
                        return fail(st.error());
                    k = stop;
                    if (k < text.size()) {
                        if (const Status st = x.copy(text.substr(k, 1)); !st) return fail(st.error());
                        ++k;
                    }
                    continue;
                }
                const std::size_t stop = text.find_first_of("\"'>", k);
                const std::size_t n = (stop == std::string_view::npos ? text.size() : stop) - k;
                if (const Status st = x.copy(text.substr(k, n)); !st) return fail(st.error());
                k += n;
            }
            next = std::min(text.size(), k + 1);
            if (const Status st = x.copy(text.substr(k, next - k)); !st) return fail(st.error());
            i = next;
            continue;
        }
        if (const Status st = x.copy(text.substr(lt, next - lt)); !st) return fail(st.error());
        i = next;
    }
    return std::optional<std::string>(std::move(x.out()));
}

}  // namespace kelvane::svg::xml
