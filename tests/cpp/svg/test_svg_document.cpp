// SVG document internals that Python cannot reach: the XML adapter, the basic shapes' path data, the
// whole-text decimal reader and the number writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/float_format.hpp"
#include "svg/shape.hpp"
#include "svg/text.hpp"
#include "svg/traverse.hpp"
#include "svg/xml.hpp"

namespace test_svg_document {

using namespace kelvane::svg;

namespace {

// Callers pass only text that must parse; refusals are tested by calling xml::Document::parse
// directly. gtest's ASSERT macros need a void function, so this helper records a failure with
// EXPECT_TRUE and puts the parser's message in it.
xml::Document parse(std::string_view text) {
    auto d = xml::Document::parse(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return std::move(*d);
}

using ShapeFn = std::optional<std::string> (*)(xml::Element);

// Runs one element through shape_kind and shape_path_data, as a root element of its own. The
// result is copied into a string while the document and the buffer, both local, are still alive.
// An empty optional means that the element gives no path.
std::optional<std::string> shape_text(std::string_view element) {
    const xml::Document d = parse(element);
    const xml::Element e = d.root();
    std::string buffer;
    const auto text = shape::shape_path_data(e, shape::shape_kind(e.local_name()), buffer);
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

// Pins the plain writer: the fewest digits that read back to the same double, and no exponent at
// either end of the range. 0.1 + 0.2 needs all 17 digits, since "0.3" reads back as a different
// double.
TEST(SvgNumberWriter, ShortestFixedForm) {
    const std::pair<double, const char*> cases[] = {
        {100.0, "100"}, {0.5, "0.5"}, {1e21, "1000000000000000000000"}, {-0.0, "-0"}, {0.0, "0"},
        {1e-7, "0.0000001"}, {0.1 + 0.2, "0.30000000000000004"}, {-2.5, "-2.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::max(), nullptr}, {std::numeric_limits<double>::denorm_min(), nullptr}};
    // The largest and the smallest positive double have a null expected text, as their fixed forms
    // run to hundreds of digits. They are held by the two checks that need no text: no exponent
    // and an exact round trip.
    for (const auto& [v, want] : cases) {
        const std::string got = kelvane::format_float_plain(v);
        if (want) EXPECT_EQ(got, want) << v;
        EXPECT_EQ(got.find('e'), std::string::npos) << got;
        // NaN and the infinities are left to the text comparison, since NaN never equals itself.
        // The sign of zero also rests on the text, because -0.0 == 0.0 holds here.
        if (std::isfinite(v)) EXPECT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
    }
}

// The debug writer marks a whole number with ".0" and changes to an exponent at 1e16 and somewhere
// below 0.0001. 9999999999999998 is the last double before 1e16 and stays fixed, while 1e-5
// already takes the exponent form, which gets no ".0".
TEST(SvgNumberWriter, DebugForm) {
    const std::pair<double, const char*> cases[] = {
        {100.0, "100.0"}, {0.5, "0.5"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1e16, "1e16"}, {1.5e16, "1.5e16"},
        {9999999999999998.0, "9999999999999998.0"}, {1e-5, "1e-5"}, {0.0001, "0.0001"}, {-1.25e-7, "-1.25e-7"},
        {1e300, "1e300"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(kelvane::format_float_debug(v), want) << v;
}

// The whole text must be one number. A value out of range is still accepted: 1e999 becomes
// infinity and 1e-999 becomes zero.
TEST(SvgWholeTextDecimal, AcceptsOnlyOneWholeNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> good[] = {
        {"10", 10}, {"+4", 4}, {"-3.5", -3.5}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"1E+2", 100},
        {"2e-1", 0.2}, {"inf", inf}, {"-Infinity", -inf}, {"+INF", inf}, {"1e999", inf}, {"-1e999", -inf},
        {"1e-999", 0}};
    for (const auto& [t, want] : good) {
        const auto v = whole_text_to_double(t);
        ASSERT_TRUE(v.has_value()) << t;
        EXPECT_EQ(*v, want) << t;
    }
    // An underflow keeps its sign. This needs signbit, because the table's EXPECT_EQ cannot tell
    // -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(*whole_text_to_double("-1e-999")));
    // NaN compares unequal to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(*whole_text_to_double("NaN")));
    EXPECT_TRUE(std::isnan(*whole_text_to_double("-nan")));
    // Several of these would pass a bare strtod call, which skips leading spaces, stops at a unit
    // and knows hex and "nan(1)". The reader must refuse them all.
    for (const char* t : {"", " 1", "1 ", "10px", "5mm", "50%", "+", "-", ".", "e5", "1e", "1e+", "++1", "+-1",
                          "nan(1)", "0x10", "1,5", "infinit", "1.2.3"})
        EXPECT_FALSE(whole_text_to_double(t).has_value()) << t;
}

// Which attribute is bad decides the outcome. An unreadable position counts as 0, so cx='10px'
// still draws a circle at x 0, but an unreadable or non-positive circle radius or rect size gives
// no path.
TEST(SvgBasicShapes, PathDataTexts) {
    // A rect corner radius that is missing or negative takes the other one's value, then each is
    // cut to half its side: rx='10' on a 100 by 4 rect gives radii 10 and 2. In a point list an
    // odd last number is dropped, so '1 2 3' gives only "M 1 2".
    const std::pair<const char*, const char*> cases[] = {
        {"<circle cx='10' cy='20' r='5'/>", "M 10 15 A 5 5 0 1 1 10 25 A 5 5 0 1 1 10 15 Z"},
        {"<circle cx='10px' r='5'/>", "M 0 -5 A 5 5 0 1 1 0 5 A 5 5 0 1 1 0 -5 Z"},
        {"<circle r='0'/>", nullptr}, {"<circle r='-1'/>", nullptr}, {"<circle/>", nullptr},
        {"<circle r='5mm'/>", nullptr}, {"<circle r='nan'/>", nullptr},
        {"<circle r='inf'/>", "M 0 -inf A inf inf 0 1 1 0 inf A inf inf 0 1 1 0 -inf Z"},
        {"<ellipse cx='1' cy='2' rx='3' ry='4'/>", "M 1 -2 A 3 4 0 1 1 1 6 A 3 4 0 1 1 1 -2 Z"},
        {"<ellipse rx='3'/>", nullptr},
        {"<line/>", "M 0 0 L 0 0"},
        {"<line x1='1' y1='2.5' x2='-0' y2='1e21'/>", "M 1 2.5 L -0 1000000000000000000000"},
        {"<polyline points='0,0 10,0 10,10'/>", "M 0 0 L 10 0 L 10 10"},
        {"<polygon points='0,0 10,0 10,10'/>", "M 0 0 L 10 0 L 10 10 Z"},
        {"<polyline points='1 2 3'/>", "M 1 2"}, {"<polygon points='5'/>", nullptr}, {"<polygon/>", nullptr},
        {"<svg:polygon xmlns:svg='http://www.w3.org/2000/svg' points='1-2'/>", "M 1 -2 Z"},
        {"<rect width='10' height='20'/>", "M 0 0 L 10 0 L 10 20 L 0 20 Z"},
        {"<rect x='0.1' y='0.2' width='0.2' height='0.1'/>",
         "M 0.1 0.2 L 0.30000000000000004 0.2 L 0.30000000000000004 0.30000000000000004 L 0.1 0.30000000000000004 Z"},
        {"<rect width='100' height='4' rx='10'/>",
         "M 0 2 A 10 2 0 0 1 10 0 L 90 0 A 10 2 0 0 1 100 2 L 100 2 A 10 2 0 0 1 90 4 L 10 4 A 10 2 0 0 1 0 2 Z"},
        {"<rect width='100' height='4' rx='80' ry='1'/>",
         "M 0 1 A 50 1 0 0 1 50 0 L 50 0 A 50 1 0 0 1 100 1 L 100 3 A 50 1 0 0 1 50 4 L 50 4 A 50 1 0 0 1 0 3 Z"},
        {"<rect width='10' height='10' rx='-1' ry='3'/>",
         "M 0 3 A 3 3 0 0 1 3 0 L 7 0 A 3 3 0 0 1 10 3 L 10 7 A 3 3 0 0 1 7 10 L 3 10 A 3 3 0 0 1 0 7 Z"},
        {"<rect width='10' height='10' rx='0' ry='0'/>", "M 0 0 L 10 0 L 10 10 L 0 10 Z"},
        {"<rect width='10' height='10' rx='2mm'/>", "M 0 0 L 10 0 L 10 10 L 0 10 Z"},
        {"<rect width='0' height='10'/>", nullptr}, {"<rect width='10' height='-1'/>", nullptr},
        {"<rect width='10mm' height='10'/>", nullptr}, {"<rect width=' 10' height='10'/>", nullptr},
        {"<rect width='+10' height='10'/>", "M 0 0 L 10 0 L 10 10 L 0 10 Z"},
        {"<path d='M 1 2'/>", "M 1 2"}, {"<path/>", nullptr}, {"<Path d='M 1 2'/>", nullptr},
        {"<g d='M 1 2'/>", nullptr}};
    for (const auto& [element, want] : cases) {
        const auto got = shape_text(element);
        if (want) {
            ASSERT_TRUE(got.has_value()) << element;
            EXPECT_EQ(*got, want) << element;
        } else {
            // gtest evaluates the streamed message only when the check fails, and then got holds a
            // value, so the dereference is valid.
            EXPECT_FALSE(got.has_value()) << element << " gave " << *got;
        }
    }
}

// Names match by their local part, so a:id counts as an id even though the prefix a is never
// declared.
TEST(SvgXmlAdapter, LocalNamesFirstAttributeAndNamespaceDeclarations) {
    const xml::Document d = parse("<s:svg xmlns:s='urn:s' xmlns:xlink='urn:x' xmlns='urn:d' a:id='one' id='two'>"
                                  "text<!-- c --><s:g/><?pi x?><use xlink:href='#g' href='#h'/></s:svg>");
    const xml::Element root = d.root();
    EXPECT_EQ(root.name(), "s:svg");
    EXPECT_EQ(root.local_name(), "svg");
    EXPECT_EQ(root.attribute_value("id"), "one");
    std::vector<std::string> names;
    // The three xmlns declarations come first in the tag but must not show up in the walk, which
    // sees only the two ids.
    for (xml::Attribute a = root.first_attribute(); a; a = a.next()) names.emplace_back(a.local_name());
    EXPECT_EQ(names, (std::vector<std::string>{"id", "id"}));
    // Child and sibling steps go from element to element: the text, the comment and the processing
    // instruction between the tags are passed over.
    const xml::Element g = root.first_child();
    EXPECT_EQ(g.local_name(), "g");
    const xml::Element use = g.next_sibling();
    EXPECT_EQ(use.local_name(), "use");
    EXPECT_FALSE(use.next_sibling());
    EXPECT_EQ(root.last_child(), use);
    EXPECT_EQ(use.previous_sibling(), g);
    EXPECT_EQ(use.parent(), root);
    EXPECT_FALSE(root.parent());
    // Both xlink:href and href have the local name href, and the first one in the tag wins, so the
    // result is "g" and not "h". The leading # is removed.
    EXPECT_EQ(traverse::resolve_use_href(use), "g");
    EXPECT_EQ(root.offset(), 0u);
}

TEST(SvgXmlAdapter, OffsetsCountBytesOfTheText) {
    const std::string text = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<svg a='\xc3\xa9&amp;\r\n'><g id='\xc3\xa9'/></svg>";
    const xml::Document d = parse(text);
    // Offsets point at the opening < in the text as given. The &amp; and the \r\n before <g both
    // shrink when decoded, so an offset counted in decoded text would fall short here.
    EXPECT_EQ(d.root().offset(), text.find("<svg"));
    EXPECT_EQ(d.root().first_child().offset(), text.find("<g"));
    EXPECT_EQ(d.root().attribute_value("a"), "\xc3\xa9& ");  // UTF-8 kept; a line end normalised to one space
    EXPECT_EQ(d.find_by_id("\xc3\xa9"), d.root().first_child());
}

// The id x stands on a, on c and as the second id of e; the lookup must give a, the only one with
// an n attribute. The attribute name is case-sensitive, so ID='y' is not indexed.
TEST(SvgXmlAdapter, IdIndexGivesTheFirstInDocumentOrder) {
    const xml::Document d = parse("<svg id='r'><g><a id='x' n='1'/><b id=''/></g><c id='x'/><d ID='y' id='z'/>"
                                  "<e id='w' id='x'/></svg>");
    EXPECT_EQ(d.find_by_id("r"), d.root());
    EXPECT_EQ(d.find_by_id("x").attribute_value("n"), "1");
    EXPECT_EQ(d.find_by_id("").local_name(), "b");
    EXPECT_EQ(d.find_by_id("z").local_name(), "d");
    EXPECT_FALSE(d.find_by_id("y"));
    EXPECT_EQ(d.find_by_id("w").local_name(), "e");
    EXPECT_FALSE(d.find_by_id("q"));
}

// Positions are zero-based bytes. In "<a></b>" byte 5 is the b of the closing tag, and after a
// lone 21-byte declaration the position is the end of the text.
TEST(SvgXmlAdapter, RefusalsCarryTheParsersTextAndPosition) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "No document element found at byte 0"},
        {"<?xml version='1.0'?>", "No document element found at byte 21"},
        {"<svg", "Error parsing start element tag at byte 3"},
        {"<a></b>", "Start-end tags mismatch at byte 5"},
        {"<a/><b/>", "More than one root element at byte 4"},
        {"<a/>text", "Text outside the root element at byte 4"},
        {"<a b=1/>", "Error parsing element attribute at byte 5"}};
    for (const auto& [text, want] : cases) {
        const auto d = xml::Document::parse(text);
        ASSERT_FALSE(d.has_value()) << text;
        EXPECT_EQ(d.error(), kelvane::KelvaneError::svg_parse_error(want)) << text << ": " << d.error().text();
    }
    // Whitespace and comments may surround the root element, unlike the plain text refused above.
    EXPECT_TRUE(xml::Document::parse(" \t\r\n<a/>\n<!-- x -->\n").has_value());
}

}  // namespace test_svg_document
