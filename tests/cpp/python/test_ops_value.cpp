// Python Ops objects as other bindings make, borrow and replace them.
#include <gtest/gtest.h>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/convert/dict.hpp"
#include "python/ops/ops.hpp"

namespace test_ops_value {

namespace bind = kelvane::python::bind;
namespace pyops = kelvane::python::ops;
namespace core = kelvane::ops;
using kelvane::test::take_error;

namespace {

using OpsValue = kelvane::test::WithPackage;

// Core Ops lists are wrapped in Python objects and then reached through OpsRead and OpsWrite,
// which hold a borrow for as long as they live. The tests follow what happens to the command list,
// the last move and the time cache when a value is wrapped or replaced, and how conflicting
// borrows are refused. Axis maps make the same trip through a Python dict.
template <class F>
auto run(F&& f) {
    return kelvane::test::guarded(std::forward<F>(f));
}

core::Ops sample() {
    core::Ops ops;
    ops.move_to(1, 2, 3);
    ops.line_to(4, 5, 6);
    // Building the time index leaves the cache clean, which lets the tests tell a cache that was
    // carried over from one that was started afresh.
    ops.ensure_time_index(1000, 3000, 1000);
    return ops;
}

TEST_F(OpsValue, WrappingSharesTheListWithAFreshCache) {
    const core::Ops ops = sample();
    EXPECT_TRUE(run([&] {
        bind::Ref o = pyops::new_ops(ops);
        const pyops::OpsRead r(o.get());
        // Locals are destroyed in reverse order: the cache lock goes first, then the read borrow,
        // then the object both depend on.
        const auto cache = r->lock_time_cache();
        // The commands are shared with the source and the last move is equal, but the cache starts
        // dirty and without params although the source was already indexed.
        return pyops::is_ops(o.get()) && r->shares_commands_with(ops) && r->last_move_to() == ops.last_move_to() &&
               cache->dirty.load() && !cache->params;
    }));
    EXPECT_TRUE(run([&] {
        core::Ops moved = sample();
        bind::Ref o = pyops::new_ops(std::move(moved));
        return pyops::OpsRead(o.get())->size() == 2;
    }));
}

TEST_F(OpsValue, GuardsFollowTheBorrowRules) {
    EXPECT_TRUE(run([&] {
        bind::Ref o = pyops::new_ops(sample());
        const pyops::OpsRead a(o.get()), b(o.get());  // readers share
        return a->size() == b->size();
    }));
    EXPECT_FALSE(run([&] {
        bind::Ref o = pyops::new_ops(sample());
        const pyops::OpsRead a(o.get());
        // The constructor throws while the reader is alive, so return true is never reached and
        // run gives false.
        const pyops::OpsWrite w(o.get());
        return true;
    }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("RuntimeError"), std::string("Already borrowed")));
    EXPECT_FALSE(run([&] {
        bind::Ref o = pyops::new_ops(sample());
        const pyops::OpsWrite w(o.get());
        const pyops::OpsRead a(o.get());
        return true;
    }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("RuntimeError"), std::string("Already mutably borrowed")));
    // The type is checked before any borrow, so None ends in a TypeError and not a borrow error.
    EXPECT_FALSE(run([&] { return pyops::OpsRead(Py_None)->empty(); }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"),
                                           std::string("'NoneType' object is not an instance of 'Ops'")));
}

TEST_F(OpsValue, ReplacingTheWholeValue) {
    EXPECT_TRUE(run([&] {
        bind::Ref o = pyops::new_ops(core::Ops{});
        core::Ops next = sample();
        // Differs from the (1, 2, 3) of the move command, so the check below shows that the stored
        // value was carried over and not worked out again from the commands.
        next.set_last_move_to({7, 8, 9});
        pyops::replace_ops(o.get(), std::move(next));
        const pyops::OpsRead r(o.get());
        // Unlike wrapping with new_ops, replacing keeps the incoming cache, so the index built in
        // sample() is still clean.
        return r->size() == 2 && r->last_move_to() == kelvane::geo::Point3{7, 8, 9} &&
               !r->lock_time_cache()->dirty.load();
    }));
}

TEST_F(OpsValue, AxisMapsRoundTrip) {
    // Axis A appears twice, so three pairs become two dict entries: A keeps its first position but
    // takes the later 3.0.
    const std::vector<core::AxisValue> values = {{core::Axis::A, 1.5}, {core::Axis::Z, -2.0},
                                                 {core::Axis::A, 3.0}};
    const auto back = run([&] {
        bind::Ref dict = pyops::axis_map_to_py(values);
        return pyops::axis_map_from_py(dict.get());
    });
    // A later pair with the same bits replaces the earlier value, in the first one's place.
    const std::vector<core::AxisValue> expected = {{core::Axis::A, 3.0}, {core::Axis::Z, -2.0}};
    EXPECT_EQ(back, expected);
}

}  // namespace

}  // namespace test_ops_value
