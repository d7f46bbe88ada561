// The SVG colour parser, paint resolution up the document and the colour bucket keys.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "svg/color.hpp"
#include "svg/filter.hpp"
#include "svg/shape.hpp"
#include "svg/traverse.hpp"
#include "svg/xml.hpp"

namespace test_svg_color {

using namespace kelvane::svg;
using color::ColorAttr;

namespace {

// Appends the alpha byte to the bucket key, which leaves it out. Without this the tables could not
// tell "#f00" from "#f008".
std::string key_of(std::string_view text) {
    const auto c = color::parse_color(text);
    if (!c) return "!";
    std::string k = color::color_key(*c);
    // Room for two hex digits and the terminating null.
    char a[3];
    std::snprintf(a, sizeof a, "%02x", c->a);
    return k + a;
}

struct ColorCase {
    const char* text;
    const char* rgba;  // "!" when unparsable
};

// Each table row runs as a test of its own, so one wrong form does not hide the others.
class ColorParse : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorParse, Gives) { EXPECT_EQ(key_of(GetParam().text), GetParam().rgba) << GetParam().text; }

// Short hex doubles each digit, alpha included: "#f008" ends in 88. Channels are clamped, so 300
// becomes ff and -5 becomes 00. Half of 255 is 127.5 and rounds up to 80, for a channel as well as
// for alpha. Hue wraps around, making -120 the same blue as 240, and saturation and lightness need
// their percent sign. Commas may be left out, but an empty argument, a wrong count or text after
// the bracket refuses the whole value.
INSTANTIATE_TEST_SUITE_P(
    Forms, ColorParse,
    ::testing::Values(ColorCase{"#F00", "#ff0000ff"}, ColorCase{"#f008", "#ff000088"},
                      ColorCase{"#12aBcD", "#12abcdff"}, ColorCase{"#12abcd80", "#12abcd80"},
                      ColorCase{"#12345", "!"}, ColorCase{"#1234567", "!"}, ColorCase{"#ggg", "!"},
                      ColorCase{"#", "!"}, ColorCase{"  red  ", "#ff0000ff"}, ColorCase{"RED", "#ff0000ff"},
                      ColorCase{"red x", "!"}, ColorCase{"redd", "!"}, ColorCase{"transparent", "#00000000"},
                      ColorCase{"TransParent", "#00000000"}, ColorCase{"LightGoldenRodYellow", "#fafad2ff"},
                      ColorCase{"rgb(255, 0, 0)", "#ff0000ff"}, ColorCase{"RGB(0 0 255)", "#0000ffff"},
                      ColorCase{"rgb(100%, 50%, 0%)", "#ff8000ff"}, ColorCase{"rgb(300,-5,0)", "#ff0000ff"},
                      ColorCase{"rgba(0,0,255,0.5)", "#0000ff80"}, ColorCase{"rgba(0,0,255,50%)", "#0000ff80"},
                      ColorCase{"rgb( 1 , 2 , 3 )", "#010203ff"}, ColorCase{"rgb(1,2)", "!"},
                      ColorCase{"rgb(1,2,3,4,5)", "!"}, ColorCase{"rgb(1,,2,3)", "!"}, ColorCase{"rgb(1,2,3,)", "!"},
                      ColorCase{"rgb(1,2,3) x", "!"}, ColorCase{"rgb(1,2,3", "!"}, ColorCase{"rgb(a,b,c)", "!"},
                      ColorCase{"cmyk(1,2,3)", "!"}, ColorCase{"hsl(0, 100%, 50%)", "#ff0000ff"},
                      ColorCase{"hsl(120deg, 100%, 50%)", "#00ff00ff"}, ColorCase{"HSLA(240, 100%, 50%, 0)", "#0000ff00"},
                      ColorCase{"hsl(-120, 100%, 50%)", "#0000ffff"}, ColorCase{"hsl(0, 0%, 100%)", "#ffffffff"},
                      ColorCase{"hsl(0, 100, 50%)", "!"}, ColorCase{"", "!"}, ColorCase{"   ", "!"}));

TEST(ColorNames, AllKnownWithStandardValues) {
    // The count guards against lost or added rows, and the sample below against names paired with
    // the wrong value.
    EXPECT_EQ(color::color_name_count(), 148u);
    // A sample across the table, looked up in mixed case.
    const std::pair<const char*, const char*> names[] = {
        {"AliceBlue", "#f0f8ffff"}, {"darkGREY", "#a9a9a9ff"}, {"grey", "#808080ff"}, {"green", "#008000ff"},
        {"yellowgreen", "#9acd32ff"}, {"navajowhite", "#ffdeadff"}, {"fuchsia", "#ff00ffff"}};
    for (const auto& [n, v] : names) EXPECT_EQ(key_of(n), v) << n;
    // This name came with a later CSS colour level and is deliberately treated as unknown.
    EXPECT_EQ(key_of("rebeccapurple"), "!");
}

// Reports a failed parse with EXPECT because ASSERT macros return without a value and cannot be
// used in a function that returns one. Pass well-formed text.
xml::Document parse(std::string_view text) {
    auto d = xml::Document::parse(text);
    EXPECT_TRUE(d.has_value());
    return std::move(*d);
}

// Keys of the element with id "s" in the document.
std::vector<std::string> keys(std::string_view doc, ColorAttr attr = ColorAttr::Fill) {
    // The document stays in a local for as long as its element is in use.
    const auto d = parse(doc);
    const auto e = d.find_by_id("s");
    EXPECT_TRUE(static_cast<bool>(e));
    return traverse::bucket_keys_for(e, attr);
}

using Keys = std::vector<std::string>;

// The order in expected matters: for Any, the fill key comes before the stroke key, and equal keys
// are listed once. "_no_color" stands alone when no paint gives a colour.
struct PaintCase {
    const char* doc;
    ColorAttr attr;
    Keys expected;
};

class PaintKeys : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintKeys, Resolve) { EXPECT_EQ(keys(GetParam().doc, GetParam().attr), GetParam().expected) << GetParam().doc; }

// With FillElseStroke the stroke counts only if fill gives no colour; with Any both count.
const ColorAttr F = ColorAttr::Fill, S = ColorAttr::Stroke, FS = ColorAttr::FillElseStroke, A = ColorAttr::Any;

// Style wins over the attribute, and the first of two equal declarations wins. An absent fill is
// looked up on the ancestors, but an empty one ends the search with no colour. currentColor uses
// the color of the element that declares it: a group with color red passes red to a child whose
// own color is blue. An unusable or inherited color is skipped in favour of the next ancestor's,
// and black is used if none is found. Alpha never reaches the key, so transparent falls into the
// black bucket.
INSTANTIATE_TEST_SUITE_P(
    Rules, PaintKeys,
    ::testing::Values(
        PaintCase{"<svg><rect id='s' fill='#F00'/></svg>", F, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' fill='rgb(0, 0, 255)'/></svg>", F, {"#0000ff"}},
        PaintCase{"<svg><rect id='s' fill='transparent'/></svg>", F, {"#000000"}},
        PaintCase{"<svg><rect id='s' fill='#ff000080'/></svg>", F, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' style='fill:#00ff00' fill='#ff0000'/></svg>", F, {"#00ff00"}},
        PaintCase{"<svg><rect id='s' style='fill:red;fill:blue'/></svg>", F, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' style=' stroke : x ; Fill : blue '/></svg>", F, {"#0000ff"}},
        PaintCase{"<svg><rect id='s' Fill='blue'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg><rect id='s' style='fill:red !important'/></svg>", F, {"_no_color"}},
        // A declaration without ':' ends the style search; the attribute then decides.
        PaintCase{"<svg><rect id='s' style='fill;fill:red' fill='blue'/></svg>", F, {"#0000ff"}},
        PaintCase{"<svg><rect id='s' style='garbage' fill='blue'/></svg>", F, {"#0000ff"}},
        PaintCase{"<svg><g fill='red'><rect id='s' fill=''/></g></svg>", F, {"_no_color"}},
        PaintCase{"<svg><g fill='red'><rect id='s'/></g></svg>", F, {"#ff0000"}},
        PaintCase{"<svg><g fill='#123456'><rect id='s' fill='inherit'/></g></svg>", F, {"#123456"}},
        PaintCase{"<svg><rect id='s' fill='INHERIT'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg><rect id='s'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg color='#abcdef'><g><rect id='s' fill='currentColor'/></g></svg>", F, {"#abcdef"}},
        PaintCase{"<svg><rect id='s' fill='currentcolor'/></svg>", F, {"#000000"}},
        PaintCase{"<svg color='lime'><g color='inherit'><rect id='s' fill='currentColor' color='bogus'/></g></svg>",
                  F, {"#00ff00"}},
        PaintCase{"<svg><g fill='currentColor' color='red'><rect id='s' color='blue'/></g></svg>", F, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' fill='url(#g)'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg><rect id='s' fill='url(#g) red'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg><rect id='s' fill='NONE' stroke='red'/></svg>", F, {"_no_color"}},
        PaintCase{"<svg><rect id='s' fill='none' stroke='red'/></svg>", S, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' fill='none' stroke='#ff0000'/></svg>", FS, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' fill='blue' stroke='#ff0000'/></svg>", FS, {"#0000ff"}},
        PaintCase{"<svg><rect id='s' stroke='#ff0000'/></svg>", FS, {"#ff0000"}},
        PaintCase{"<svg><rect id='s'/></svg>", FS, {"_no_color"}},
        PaintCase{"<svg><rect id='s' fill='#ff0000' stroke='#0000ff'/></svg>", A, {"#ff0000", "#0000ff"}},
        PaintCase{"<svg><rect id='s' fill='red' stroke='#ff000080'/></svg>", A, {"#ff0000"}},
        PaintCase{"<svg><rect id='s' stroke='#0000ff'/></svg>", A, {"#0000ff"}},
        PaintCase{"<svg><rect id='s' fill='none' stroke='none'/></svg>", A, {"_no_color"}},
        PaintCase{"<svg><rect id='s' fill='red'/></svg>", A, {"#ff0000"}}));

TEST(PaintParse, Classes) {
    using K = color::RawPaint::Kind;
    // A blank paint is classed like an explicit none, not as something to inherit.
    EXPECT_EQ(color::parse_paint("  ").kind, K::None);
    EXPECT_EQ(color::parse_paint("None").kind, K::None);
    EXPECT_EQ(color::parse_paint("URL(#a)").kind, K::None);  // not a url(...): an unparsable colour
    // Both keywords depend on the surrounding elements, so the parser can only mark them for
    // later. They match in any letter case and with space around them.
    EXPECT_EQ(color::parse_paint(" Inherit ").kind, K::Deferred);
    EXPECT_EQ(color::parse_paint("CURRENTCOLOR").kind, K::Deferred);
    const auto p = color::parse_paint(" #0a0B0c ");
    EXPECT_EQ(p.kind, K::Color);
    // Hex 0a, 0b and 0c are 10, 11 and 12; a colour without an alpha part is fully opaque.
    EXPECT_EQ(p.color, (color::Rgba{10, 11, 12, 255}));
}

TEST(PresentationAttr, TrimsAndPrefersStyle) {
    const auto d = parse("<svg><rect id='s' fill='  blue\t' style='stroke:red'/></svg>");
    const auto e = d.find_by_id("s");
    EXPECT_EQ(color::presentation_attr(e, "fill"), std::optional<std::string_view>("blue"));
    EXPECT_EQ(color::presentation_attr(e, "stroke"), std::optional<std::string_view>("red"));
    // An attribute that is not there gives nullopt, which callers can tell from one present but
    // empty. A null element gives nullopt as well.
    EXPECT_EQ(color::presentation_attr(e, "color"), std::nullopt);
    EXPECT_EQ(color::presentation_attr(xml::Element{}, "fill"), std::nullopt);
}

}  // namespace

namespace {

// The plain recursion through nested `use` elements with an expansion set, as the reference answer.
bool matches_by_recursion(const xml::Document& d, xml::Element e, ColorAttr attr, std::string_view key,
                          std::unordered_set<std::string_view>& expanding) {
    // A hidden element rules out everything below it, including whatever a use would bring in.
    if (shape::is_hidden(e)) return false;
    // A use is judged by its target alone: its own paint and children are not looked at.
    if (e.local_name() == "use") {
        const auto ref = traverse::resolve_use_href(e);
        // A reference already being expanded is a cycle and contributes nothing, so an element
        // that uses itself ends here with false.
        if (!ref || expanding.contains(*ref)) return false;
        expanding.insert(*ref);
        const auto target = traverse::find_element_by_id(d, *ref);
        const bool r = target && matches_by_recursion(d, target, attr, key, expanding);
        // The set describes the current chain of references, not all those seen. Removing the
        // entry lets a sibling use expand the same target again.
        expanding.erase(*ref);
        return r;
    }
    // A shape whose own keys do not match still has its children searched.
    if (shape::shape_kind(e.local_name()) != shape::ShapeKind::None)
        for (const auto& k : traverse::bucket_keys_for(e, attr))
            if (k == key) return true;
    // Content of defs and symbol is skipped on the way down, yet it counts when a use points at
    // such an element or the search starts there, because the test applies to children only.
    for (auto c = e.first_child(); c; c = c.next_sibling())
        if (c.local_name() != "defs" && c.local_name() != "symbol" && matches_by_recursion(d, c, attr, key, expanding))
            return true;
    return false;
}

// Builds a random subtree as text. Ids come from a small pool and only about half the elements get
// one, so duplicate ids, dangling references and reference cycles all turn up.
std::string random_element(std::mt19937& rng, int depth, int n_ids) {
    // Taking the remainder of the generator's output, whose sequence the standard fixes, gives the
    // same documents with every standard library; the library distributions do not promise that.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string id = pick(2) ? " id='i" + std::to_string(pick(n_ids)) + "'" : "";
    const char* paints[] = {"", " fill='red'", " fill='blue'", " stroke='red'", " display='none'", " fill='inherit'"};
    const std::string paint = paints[pick(6)];
    const int r = pick(10);
    // Below depth 3 only paths are made, which bounds the recursion. Elsewhere about 30% are
    // paths, 30% uses and 40% containers.
    if (depth > 3 || r < 3) return "<path" + id + paint + "/>";
    if (r < 6) return "<use" + id + paint + " href='#i" + std::to_string(pick(n_ids)) + "'/>";
    // g is listed twice, so half of the containers are ones whose content is searched directly.
    const char* tags[] = {"g", "g", "defs", "symbol"};
    const std::string tag = tags[pick(4)];
    std::string s = "<" + tag + id + paint + ">";
    for (int k = pick(4); k > 0; --k) s += random_element(rng, depth + 1, n_ids);
    return s + "</" + tag + ">";
}

TEST(SubtreeMatchesColor, AgreesWithTheRecursionOnRandomDocuments) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(51);
    int true_answers = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = "<svg>";
        // Four subtrees draw on the same six ids, so references often cross from one subtree to
        // another.
        for (int k = 0; k < 4; ++k) text += random_element(rng, 0, 6);
        text += "</svg>";
        const auto d = parse(text);
        // Collects every element, those inside defs and symbol included, because the search may
        // start at any of them. The order of the visit does not matter.
        std::vector<xml::Element> all, stack{d.root()};
        while (!stack.empty()) {
            const auto e = stack.back();
            stack.pop_back();
            all.push_back(e);
            for (auto c = e.first_child(); c; c = c.next_sibling()) stack.push_back(c);
        }
        for (const auto attr : {ColorAttr::Fill, ColorAttr::Any})
            for (const std::string_view key : {"#ff0000", "#0000ff", "_no_color"})
                for (const auto e : all) {
                    // Each check of the filter starts with the checked use's own reference expanding.
                    std::unordered_set<std::string_view> expanding;
                    // With its own id in the set, a chain of references leading back to the
                    // starting element is treated as a cycle.
                    if (auto id = e.attribute_value("id")) expanding.insert(*id);
                    const bool want = matches_by_recursion(d, e, attr, key, expanding);
                    const bool got = traverse::subtree_matches_color(d, e, attr, key);
                    // Answers are compared only if the element has no id or is the one its id
                    // finds. For a later duplicate, the id in the set would stand for a different
                    // element.
                    if (d.find_by_id(e.attribute_value("id").value_or("")) == e || !e.attribute_value("id")) {
                        // Stops at the first disagreement and prints the document and key needed
                        // to repeat it.
                        ASSERT_EQ(got, want) << text << " key " << key;
                        true_answers += got;
                    }
                }
    }
    // Two searches that both answered false everywhere would agree too; this makes sure that
    // matches really occurred.
    EXPECT_GT(true_answers, 100);
}

TEST(ElementSpans, CoverTagsAndSkipMarkup) {
    // Each piece tempts a scanner to stop early: a > inside an entity value, ] and > in a comment
    // within the DOCTYPE, > and /> inside quoted attributes, and tags inside a comment and a CDATA
    // section.
    const std::string_view text =
        "<?xml version='1.0'?><!DOCTYPE s [<!ENTITY e 'a>b'><!-- ] > -->]><s a='>'><!-- <x/> --><![CDATA[<y>]]>"
        "<p/><q b=\"/>\">t</q></s>";
    const auto spans = xml::element_spans(text);
    // Only s, p and q count, in the order in which they open; x and y are text within markup.
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start).substr(0, 9), "<s a='>'>");
    // end lies one past the closing tag, so an outer span contains those of its children.
    EXPECT_TRUE(text.substr(0, spans[0].end).ends_with("</s>"));
    EXPECT_EQ(text.substr(spans[1].start, spans[1].end - spans[1].start), "<p/>");
    // The quoted /> does not close the tag, so the span runs on through the content to </q>.
    EXPECT_EQ(text.substr(spans[2].start, spans[2].end - spans[2].start), "<q b=\"/>\">t</q>");
}

}  // namespace

}  // namespace test_svg_color
