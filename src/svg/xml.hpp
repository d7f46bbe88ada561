#pragma once
// The XML tree of an SVG document: the one door to the XML parser (only xml.cpp includes it).
//
// The text is parsed as UTF-8 whatever its XML declaration says (it is the UTF-8 form of a Python str),
// with document type declarations allowed: nothing outside the text is ever read.  The internal
// general entities of the document type declaration are expanded first, within a bound on the size
// (entities.hpp); the parser replaces the five predefined entities and character references.  Parsing,
// walking and destroying the tree never recurse per nesting level.
//
// Names are matched by local name (the part after the last ':'); namespace declarations (xmlns,
// xmlns:*) are not attributes.  Element handles stay valid while their Document lives; offsets count
// bytes of the parsed text.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace kelvane::svg::xml {

class Attribute {
public:
    Attribute() = default;
    explicit Attribute(pugi::xml_attribute_struct* a) : a_(a) {}
    explicit operator bool() const { return a_ != nullptr; }
    std::string_view name() const;        // as written, prefix included
    std::string_view local_name() const;  // after the last ':'
    std::string_view value() const;
    // The next attribute of the element in document order (namespace declarations skipped).
    Attribute next() const;
    bool operator==(const Attribute&) const = default;

private:
    pugi::xml_attribute_struct* a_ = nullptr;
};

// A handle to an element node (null when empty).
class Element {
public:
    Element() = default;
    explicit Element(pugi::xml_node_struct* n) : n_(n) {}
    explicit operator bool() const { return n_ != nullptr; }
    std::string_view name() const;        // as written, prefix included
    std::string_view local_name() const;  // after the last ':'
    // Attributes in document order, namespace declarations skipped.
    Attribute first_attribute() const;
    // The first attribute with this local name, or a null attribute.
    Attribute attribute(std::string_view local) const;
    // Its value, or nothing when there is no such attribute.
    std::optional<std::string_view> attribute_value(std::string_view local) const;
    // The parent element; null for the root.
    Element parent() const;
    // Element children in document order (text, comments and instructions are skipped).
    Element first_child() const;
    Element last_child() const;
    Element next_sibling() const;
    Element previous_sibling() const;
    // Byte offset of the element's '<' in the parsed text.
    std::size_t offset() const;
    pugi::xml_node_struct* raw() const { return n_; }
    bool operator==(const Element&) const = default;

private:
    pugi::xml_node_struct* n_ = nullptr;
};

class Document {
public:
    // SvgParseError carrying the parser's description and the byte where it stopped ("Start-end tags
    // mismatch at byte 5"); also for no root element, more than one, or text outside the root, and for
    // entities that expand past the bound or refer to themselves.
    static Result<Document> parse(std::string_view text);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Element root() const;
    // The text that was parsed (the caller's, or the document's own copy with its entities expanded):
    // element offsets count its bytes.  Valid while the caller's text and the Document live.
    std::string_view text() const;
    // The first element in document order, the root included, whose first `id` attribute equals `id`
    // byte for byte.  The index is built on the first call, in one pass.
    Element find_by_id(std::string_view id) const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The byte span [start of '<', one past the closing '>') of every element of well-formed text, in
// document order (so starts ascend): one forward scan that steps over comments, CDATA sections,
// processing instructions, the document type declaration with its internal subset, and quoted
// attribute values.  The text must be one that Document::parse accepted.
struct Span {
    std::size_t start, end;
};
std::vector<Span> element_spans(std::string_view text);

// Whether the text holds only XML white space (space, tab, line feed, carriage return), or nothing.
bool is_blank(std::string_view text);

// The part of a qualified name after its last ':'.
std::string_view local_part(std::string_view qualified);

}  // namespace kelvane::svg::xml
