/*
 * Wraps the pugixml tree in light handles that show only elements and attributes other than
 * namespace declarations, and separately finds the byte spans of elements from the text alone.
 * Document::parse expands entities first, loads the resulting text, then accepts it only with
 * exactly one top-level element. Handles are raw pointers into the tree that the Document owns,
 * and the id index, filled by the first lookup, holds views into that same tree. Element::offset
 * and element_spans both count bytes from an element's '<', so they agree when the spans are taken
 * from Document::text().
 */
#include "svg/xml.hpp"

#include <pugixml.hpp>

#include <new>
#include <unordered_map>

#include "svg/entities.hpp"

namespace kelvane::svg::xml {

namespace {

// The colon matters: `xmlns:xlink` is a declaration, while a name such as `xmlnsfoo` stays an
// ordinary attribute.
bool is_namespace_declaration(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:");
}

// Both first_attribute and next go through here, so a run of declarations is passed over wherever
// it stands among the attributes.
pugi::xml_attribute_struct* skip_declarations(pugi::xml_attribute a) {
    while (a && is_namespace_declaration(a.name())) a = a.next_attribute();
    return a.internal_object();
}

// Starts with `n` itself, so callers pass the neighbour to test first. The result is null when no
// element is left in that direction.
pugi::xml_node_struct* element_from(pugi::xml_node n, bool forward) {
    while (n && n.type() != pugi::node_element) n = forward ? n.next_sibling() : n.previous_sibling();
    return n.internal_object();
}

// The next element in document order after `e`, without recursion.
Element next_in_document_order(Element e) {
    // Goes down first, then sideways, then up to the nearest ancestor with a following sibling.
    // The climb ends at the root, whose parent() is null, so no stack is needed.
    if (Element c = e.first_child()) return c;
    for (; e; e = e.parent())
        if (Element s = e.next_sibling()) return s;
    return {};
}

}  // namespace

// The last colon decides: `a:b:c` gives `c`, and a name without a colon comes back whole.
std::string_view local_part(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool is_blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

std::string_view Attribute::name() const { return pugi::xml_attribute(a_).name(); }
std::string_view Attribute::local_name() const { return local_part(name()); }
std::string_view Attribute::value() const { return pugi::xml_attribute(a_).value(); }
Attribute Attribute::next() const {
    return Attribute(skip_declarations(pugi::xml_attribute(a_).next_attribute()));
}

std::string_view Element::name() const { return pugi::xml_node(n_).name(); }
std::string_view Element::local_name() const { return local_part(name()); }

Attribute Element::first_attribute() const {
    return Attribute(skip_declarations(pugi::xml_node(n_).first_attribute()));
}

// Prefixes are ignored, so `href` finds both `href` and `xlink:href`, whichever is written first.
Attribute Element::attribute(std::string_view local) const {
    for (Attribute a = first_attribute(); a; a = a.next())
        if (a.local_name() == local) return a;
    return {};
}

std::optional<std::string_view> Element::attribute_value(std::string_view local) const {
    if (Attribute a = attribute(local)) return a.value();
    return std::nullopt;
}

// In pugixml the parent of a top-level element is the document node. The type test turns that into
// a null handle, which is what ends upward walks.
Element Element::parent() const {
    pugi::xml_node p = pugi::xml_node(n_).parent();
    return Element(p && p.type() == pugi::node_element ? p.internal_object() : nullptr);
}

Element Element::first_child() const { return Element(element_from(pugi::xml_node(n_).first_child(), true)); }
Element Element::last_child() const { return Element(element_from(pugi::xml_node(n_).last_child(), false)); }
Element Element::next_sibling() const { return Element(element_from(pugi::xml_node(n_).next_sibling(), true)); }
Element Element::previous_sibling() const {
    return Element(element_from(pugi::xml_node(n_).previous_sibling(), false));
}

// For an element pugixml reports where the name starts, one byte past the '<'. A null handle has
// no position and gives 0, the same value as an element at the very start.
std::size_t Element::offset() const {
    const std::ptrdiff_t name_at = pugi::xml_node(n_).offset_debug();
    return name_at > 0 ? static_cast<std::size_t>(name_at - 1) : 0;
}

// Lives on the heap so that moving a Document moves only the pointer: `text` may view `expanded`,
// and would dangle if the string itself moved. The index is mutable because the const find_by_id
// fills it.
struct Document::Impl {
    std::string expanded;  // the text with its internal entities expanded, when it had any
    std::string_view text;
    pugi::xml_document doc;
    Element root;
    mutable bool indexed = false;
    mutable std::unordered_map<std::string_view, pugi::xml_node_struct*> ids;
};

// These are defined here because destroying a unique_ptr<Impl> needs the complete Impl, which the
// header only declares.
Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Element Document::root() const { return impl_->root; }

std::string_view Document::text() const { return impl_->text; }

// Without entities to expand, the text stays a view of the caller's buffer and no copy is kept by
// Impl.
Result<Document> Document::parse(std::string_view source) {
    auto impl = std::make_unique<Impl>();
    auto expanded = expand_internal_entities(source);
    if (!expanded) return fail(std::move(expanded.error()));
    if (*expanded) impl->expanded = std::move(**expanded);
    // Moving the string out leaves the optional engaged, so this test still tells whether an
    // expansion took place.
    impl->text = *expanded ? std::string_view(impl->expanded) : source;
    const std::string_view text = impl->text;
    // A fragment keeps text outside the root and admits any number of top-level elements, so both are
    // refused here with the position where they start.
    constexpr unsigned k_options = pugi::parse_default | pugi::parse_fragment;
    const pugi::xml_parse_result r = impl->doc.load_buffer(text.data(), text.size(), k_options, pugi::encoding_utf8);
    const auto fail_at = [](std::string what, std::ptrdiff_t at) {
        return fail(KelvaneError::svg_parse_error(std::move(what) + " at byte " + std::to_string(at)));
    };
    // Running out of memory is thrown, not reported as a parse error, since it says nothing about
    // the text.
    if (r.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!r) return fail_at(r.description(), r.offset);
    pugi::xml_node_struct* root = nullptr;
    // By default pugixml drops text made only of white space, so line breaks around the root do
    // not trip the text check.
    for (pugi::xml_node n = impl->doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            return fail_at("Text outside the root element", n.offset_debug());
        if (n.type() != pugi::node_element) continue;
        // The reported offset is that of the name; taking 1 off points the message at the '<'.
        if (root) return fail_at("More than one root element", n.offset_debug() - 1);
        root = n.internal_object();
    }
    // The position given is the end of the text, so an empty document reports byte 0.
    if (!root) return fail_at("No document element found", static_cast<std::ptrdiff_t>(text.size()));
    impl->root = Element(root);
    return Document(std::move(impl));
}

// Keys are views of attribute values held in the tree, so the index lives no longer than Impl. An
// id that no element carries gives a null Element.
Element Document::find_by_id(std::string_view id) const {
    if (!impl_->indexed) {
        for (Element e = impl_->root; e; e = next_in_document_order(e))
            if (auto v = e.attribute_value("id")) impl_->ids.emplace(*v, e.raw());  // the first keeps its place
        impl_->indexed = true;
    }
    const auto it = impl_->ids.find(id);
    return it == impl_->ids.end() ? Element{} : Element(it->second);
}

namespace {

// The offset just past the first `needle` at or after `from`, or the text's end.
std::size_t past(std::string_view text, std::size_t from, std::string_view needle) {
    const auto at = text.find(needle, from);
    return at == std::string_view::npos ? text.size() : at + needle.size();
}

// Past the '>' that ends a tag or declaration starting at `from`, stepping over quoted values and,
// when `subset`, a bracketed internal subset (itself holding quotes, comments and instructions).
std::size_t past_tag(std::string_view text, std::size_t i, bool subset) {
    // `depth` counts open brackets and stays 0 without `subset`. In `<!DOCTYPE svg [<!ENTITY a
    // "x>y">]>` the first '>' is inside quotes, the second is met at depth 1, and only the third
    // ends the declaration.
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // The needle is the opening quote itself, so an apostrophe inside a double-quoted
            // value does not close it.
            i = past(text, i + 1, std::string_view(&text[i], 1));
        } else if (subset && c == '<' && text.substr(i, 4) == "<!--") {
            i = past(text, i + 4, "-->");
        } else if (subset && c == '<' && text.substr(i, 2) == "<?") {
            i = past(text, i + 2, "?>");
        } else if (subset && c == '[') {
            ++depth, ++i;
        } else if (subset && c == ']') {
            --depth, ++i;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return text.size();
}

}  // namespace

// A start tag opens a span that ends with the tag; its closing tag later moves the end.
// `<a><b/></a>` gives a {0,3}, then b {3,7}, and `</a>` widens a to {0,11}.
std::vector<Span> element_spans(std::string_view text) {
    std::vector<Span> spans;
    std::vector<std::size_t> open;  // indexes into spans of the elements not yet closed
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        const std::string_view at = text.substr(lt);
        if (at.starts_with("<!--")) {
            i = past(text, lt + 4, "-->");
        } else if (at.starts_with("<![CDATA[")) {
            i = past(text, lt + 9, "]]>");
        } else if (at.starts_with("<?")) {
            i = past(text, lt + 2, "?>");
        } else if (at.starts_with("<!")) {
            // Comments and CDATA sections also begin with `<!`, so they must be tested before this
            // branch.
            i = past_tag(text, lt + 2, true);
        } else if (at.starts_with("</")) {
            i = past_tag(text, lt + 2, false);
            if (!open.empty()) {
                // In well-formed text a closing tag belongs to the element opened last, so names
                // need not be compared.
                spans[open.back()].end = i;
                open.pop_back();
            }
        } else {
            i = past_tag(text, lt + 1, false);
            spans.push_back({lt, i});
            // A tag ending in `/>` is complete already. Pushing it would make the next closing tag
            // end the wrong element.
            if (!(i >= 2 && text[i - 2] == '/')) open.push_back(spans.size() - 1);
        }
    }
    return spans;
}

}  // namespace kelvane::svg::xml
