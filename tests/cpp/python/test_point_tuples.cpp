// The point list filled one point at a time: any count but the one it was sized for is an error, never a
// list with holes, and the collector runs again after a long list, taken or not.
#include <gtest/gtest.h>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/point_tuples.hpp"

namespace test_point_tuples {

namespace bind = kelvane::python::bind;
using kelvane::geo::Point2;
using kelvane::test::take_error;

TEST(PointTupleList, RefusesAnyCountButItsSize) {
    using Err = std::pair<std::string, std::string>;
    {
        bind::PointTupleList<2> list(2);
        list.add(Point2{1, 2});
        EXPECT_THROW(list.take(), bind::Error);
        EXPECT_EQ(take_error(), (Err{"SystemError", "point list left short of its size"}));
    }
    {
        bind::PointTupleList<2> list(1);
        list.add(Point2{1, 2});
        EXPECT_THROW(list.add(Point2{3, 4}), bind::Error);
        EXPECT_EQ(take_error(), (Err{"SystemError", "point list filled past its size"}));
        bind::Ref r = list.take();
        ASSERT_EQ(PyList_GET_SIZE(r.get()), 1);
    }
    ASSERT_TRUE(PyGC_IsEnabled());
    {
        bind::PointTupleList<2> list(5000);  // long enough to pause the collector, dropped unfinished
        EXPECT_FALSE(PyGC_IsEnabled());
        list.add(Point2{1, 2});
    }
    EXPECT_TRUE(PyGC_IsEnabled());
}

}  // namespace test_point_tuples
