// The content keys of the assembler specs, walked field by field from each record's own field list: the
// list names every data member in declaration order, equal specs give equal keys, a change of any one
// field changes the key, and a spec holding a callable has no content key.  A field that is itself a
// record with a field list (the kernel parameters a spec holds) is walked field by field in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cnc/plan/clearing.hpp"
#include "ops/assembly/adaptive/assembler.hpp"
#include "ops/assembly/contour.hpp"
#include "ops/assembly/custom.hpp"
#include "ops/assembly/frame.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/material_test_grid/generate.hpp"
#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/raster.hpp"
#include "ops/assembly/shrinkwrap.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/assembly/wavefront.hpp"
#include "ops/cache_key.hpp"
#include "ops/part/part.hpp"

namespace test_spec_keys {

namespace {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;

// The number of data members of an aggregate, counted without its field list: the most initializers
// `T{...}` takes.
struct AnyField {
    template <class T>
    operator T() const;
};

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyField{})...}; };
}

template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (!takes<T>(std::make_index_sequence<N + 1>{})) return N;
    else return member_count<T, N + 1>();
}

using kelvane::ops::key_detail::is_callable;
using kelvane::ops::key_detail::is_optional;
using kelvane::ops::key_detail::is_vector;
template <class T>
concept Record = kelvane::ops::key_detail::lists_fields<T>;

// Values that differ from `v` in one place each: every coordinate of a point, the presence and the
// content of an optional, the length and the first item of a list.
template <class T>
std::vector<T> changes_of(const T& v) {
    if constexpr (Record<T>) {
        std::vector<T> out;
        auto each = [&](auto member) {
            if constexpr (!is_callable<std::remove_cvref_t<decltype(v.*member)>>)
                for (auto& c : changes_of(v.*member)) {
                    T edited = v;
                    edited.*member = std::move(c);
                    out.push_back(std::move(edited));
                }
        };
        std::apply([&](auto... m) { (each(m), ...); }, T::fields());
        return out;
    } else if constexpr (std::is_same_v<T, bool>) return {!v};
    else if constexpr (std::is_enum_v<T>) return {static_cast<T>(static_cast<std::underlying_type_t<T>>(v) ^ 1)};
    else if constexpr (std::is_integral_v<T>) return {static_cast<T>(v + 1)};
    else if constexpr (std::is_floating_point_v<T>) return {v + 1.0};
    else if constexpr (std::is_same_v<T, Point2>) return {{v.x + 1, v.y}, {v.x, v.y + 1}};
    else if constexpr (std::is_same_v<T, Point3>) return {{v.x + 1, v.y, v.z}, {v.x, v.y + 1, v.z}, {v.x, v.y, v.z + 1}};
    else if constexpr (std::is_same_v<T, std::string>) return {v + "x"};
    else if constexpr (is_optional<T>) {
        if (!v) return {T(typename T::value_type{})};
        std::vector<T> out{T{}};
        for (auto& c : changes_of(*v)) out.emplace_back(std::move(c));
        return out;
    } else if constexpr (is_vector<T>) {
        std::vector<T> out;
        T longer = v;
        longer.emplace_back();
        out.push_back(std::move(longer));
        if (!v.empty())
            for (auto& c : changes_of(v.front())) {
                T edited = v;
                edited.front() = std::move(c);
                out.push_back(std::move(edited));
            }
        return out;
    } else {
        static_assert(!sizeof(T), "no change for this field type");
    }
}

// A spec whose every field holds its first change: optionals set, lists of one item, callables unset.
template <class Spec>
Spec filled() {
    Spec s{};
    std::apply(
        [&](auto... m) {
            auto fill = [&](auto member) {
                auto& field = s.*member;
                using Field = std::remove_cvref_t<decltype(field)>;
                if constexpr (Record<Field>) field = filled<Field>();
                else if constexpr (!is_callable<Field>) field = changes_of(field).front();
            };
            (fill(m), ...);
        },
        Spec::fields());
    return s;
}

template <class Spec>
std::string name_of() {
    if constexpr (requires { Spec::k_name; }) return std::string(Spec::k_name);
    else return typeid(Spec).name();
}

template <class Spec>
std::string label(std::size_t field) {
    return name_of<Spec>() + " field #" + std::to_string(field);
}

// The field list names every data member once, in declaration order; so do the lists of the records it
// holds.
template <class Spec>
void expect_complete_field_list() {
    constexpr std::size_t listed = std::tuple_size_v<decltype(Spec::fields())>;
    EXPECT_EQ(listed, member_count<Spec>()) << name_of<Spec>() << ": a data member is missing from fields()";
    const Spec s{};
    std::apply(
        [&](auto... m) {
            const std::vector<const void*> addresses{static_cast<const void*>(&(s.*m))...};
            for (std::size_t i = 1; i < addresses.size(); ++i)
                EXPECT_LT(addresses[i - 1], addresses[i]) << label<Spec>(i) << " is out of declaration order";
            auto nested = [](auto member) {
                using Field = std::remove_cvref_t<decltype(std::declval<const Spec&>().*member)>;
                if constexpr (Record<Field>) expect_complete_field_list<Field>();
            };
            (nested(m), ...);
        },
        Spec::fields());
}

// One field reached through `get` (a record's fields each in turn): every change of it changes the key;
// a callable set there takes the content key away and leaves the key as it was.
template <class Spec, class Get>
void expect_keyed(const Spec& base, std::uint64_t key, Get get, std::size_t& index) {
    Spec probe = base;
    using Field = std::remove_cvref_t<decltype(get(probe))>;
    if constexpr (Record<Field>) {
        std::apply(
            [&](auto... m) {
                (expect_keyed(base, key, [get, m](Spec& s) -> auto& { return get(s).*m; }, index), ...);
            },
            Field::fields());
        return;
    } else if constexpr (is_callable<Field>) {
        Spec with = base;
        get(with) = [] { return false; };
        EXPECT_FALSE(asm_::spec_content_key(with)) << label<Spec>(index) << ": a callable is not content";
        EXPECT_EQ(with.cache_key(), key) << label<Spec>(index);
    } else {
        for (const Field& changed : changes_of(get(probe))) {
            Spec edited = base;
            get(edited) = changed;
            EXPECT_NE(edited.cache_key(), key) << label<Spec>(index) << " is not in the key";
        }
    }
    ++index;
}

// Every change of every field, one at a time, from `base`: the key changes; an equal copy keeps it.
template <class Spec>
void expect_each_field_keyed(const Spec& base) {
    const std::uint64_t key = base.cache_key();
    EXPECT_EQ(Spec(base).cache_key(), key) << name_of<Spec>();
    std::size_t index = 0;
    std::apply([&](auto... m) { (expect_keyed(base, key, [m](Spec& s) -> auto& { return s.*m; }, index), ...); },
               Spec::fields());
}

template <class Spec>
class SpecKey : public ::testing::Test {};

using Specs = ::testing::Types<asm_::HelixSpec, asm_::SpiralSpec, asm_::RampSpec, asm_::SlotSpec, asm_::ToroidSpec,
                               asm_::ToroidalClearSpec, asm_::ContourSpec, asm_::CustomSpec, asm_::FrameSpec,
                               asm_::RasterSpec, asm_::ShrinkwrapSpec, asm_::AdaptiveWavefrontSpec,
                               asm_::MaterialTestGridSpec, asm_::adaptive::AdaptiveClearingSpec, asm_::ProfileSpec>;
TYPED_TEST_SUITE(SpecKey, Specs);

TYPED_TEST(SpecKey, TheFieldListNamesEveryMemberInOrder) { expect_complete_field_list<TypeParam>(); }

TYPED_TEST(SpecKey, EachFieldChangesTheKeyAndEqualSpecsShareIt) {
    expect_each_field_keyed(TypeParam{});
    expect_each_field_keyed(filled<TypeParam>());
    EXPECT_EQ(TypeParam{}.cache_key(), TypeParam{}.cache_key());
    EXPECT_EQ(filled<TypeParam>().cache_key(), filled<TypeParam>().cache_key());
    EXPECT_NE(filled<TypeParam>().cache_key(), TypeParam{}.cache_key());
}

TYPED_TEST(SpecKey, TheAssemblerGivesTheSpecsKey) {
    using asm_::make_assembler;  // the adaptive spec's own is found by its namespace
    const TypeParam spec = filled<TypeParam>();
    const auto assembler = make_assembler(spec);
    EXPECT_EQ(assembler->content_key(), std::optional(spec.cache_key()));
    EXPECT_EQ(assembler->boxed_clone()->content_key(), std::optional(spec.cache_key()));
}

TEST(SpecKeys, SpecsHoldingACallableHaveNoContentKey) {
    asm_::ProfileSpec profile;
    asm_::adaptive::AdaptiveClearingSpec adaptive;
    EXPECT_TRUE(asm_::make_assembler(profile)->content_key());
    EXPECT_TRUE(asm_::adaptive::make_assembler(adaptive)->content_key());
    profile.params.cancel_check = [] { return false; };
    adaptive.cancel_check = [] { return false; };
    EXPECT_FALSE(asm_::make_assembler(profile)->content_key());
    EXPECT_FALSE(asm_::adaptive::make_assembler(adaptive)->content_key());
}

TEST(SpecKeys, TheNameAndTheTextBoundariesArePartOfTheKey) {
    // Two kinds with the same field values.
    asm_::HelixSpec helix;
    asm_::SpiralSpec spiral;
    EXPECT_NE(kelvane::ops::fields_key("a", helix), kelvane::ops::fields_key("b", helix));
    EXPECT_NE(helix.cache_key(), spiral.cache_key());
    // A letter moved from one text to the next.
    asm_::ContourSpec a, b;
    a.cut_side = "ab", a.cut_order = "c";
    b.cut_side = "a", b.cut_order = "bc";
    EXPECT_NE(a.cache_key(), b.cache_key());
    asm_::CustomSpec lines_a{{"ab", "c"}}, lines_b{{"a", "bc"}};
    EXPECT_NE(lines_a.cache_key(), lines_b.cache_key());
}

// Every step the clearing planner makes has a content key, so a planned job's nodes can restore.
TEST(SpecKeys, EveryPlannedStepHasAContentKey) {
    const Polygon dumbbell{{0, 0},   {40, 0},  {40, 16.5}, {60, 16.5}, {60, 5},  {90, 5},
                           {90, 35}, {60, 35}, {60, 23.5}, {40, 23.5}, {40, 40}, {0, 40}};
    const Polygon blind{{0, 0}, {40, 0}, {40, 18}, {60, 18}, {60, 22}, {40, 22}, {40, 40}, {0, 40}};
    kelvane::cnc::plan::ClearingOptions o;
    o.finishing = true;
    std::vector<std::string> kinds;
    for (const Polygon& boundary : {dumbbell, blind}) {
        const auto part = kelvane::ops::part::Part::from_polygons(boundary, {}, {100, 50});
        const auto planned = kelvane::cnc::plan::plan_clearing(part, "", o);
        ASSERT_TRUE(planned) << planned.error().message();
        for (const auto& step : planned->steps) {
            EXPECT_TRUE(step.spec->content_key()) << step.spec->name();
            kinds.emplace_back(step.spec->name());
        }
    }
    for (const char* kind : {"helix", "adaptive_clearing", "toroidal_clear", "profile_inner"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
}

}  // namespace

}  // namespace test_spec_keys
