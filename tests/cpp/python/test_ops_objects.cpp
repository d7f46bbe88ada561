// The command model's Python objects as other bindings make and read them.
#include <gtest/gtest.h>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/objects.hpp"

namespace test_ops_objects {

namespace bind = kelvane::python::bind;
namespace pyops = kelvane::python::ops;
namespace core = kelvane::ops;
using kelvane::test::take_error;

namespace {

using OpsObjects = kelvane::test::WithPackage;

// Core values are turned into Python objects and read back, and the results are compared inside
// the guarded call. When the callable throws, the caller gets false and the Python error stays for
// take_error. A false result alone thus cannot tell inequality from an exception, which is why the
// refusals are followed by a look at the error.
template <class F>
auto run(F&& f) {
    return kelvane::test::guarded(std::forward<F>(f));
}

TEST_F(OpsObjects, StateRoundTrip) {
    core::State s;
    s.power = 0.75;
    s.feed_rate = 1200;
    s.active_head_uid = "head";
    s.coolant = core::CoolantMode::MIST;
    // Above the signed 32-bit maximum of 2147483647 but within the unsigned range, so a detour
    // through a signed int would spoil the round trip.
    s.spindle_rpm = 4000000000u;
    const bool same = run([&] {
        bind::Ref o = pyops::new_state(s);
        return pyops::is_state(o.get()) && pyops::read_state(o.get()) == s;
    });
    EXPECT_TRUE(same);
    // None stands for a default State only in read_state_or_default; the plain read_state below
    // refuses it with a TypeError.
    const bool is_default = run([&] { return pyops::read_state_or_default(Py_None) == core::State{}; });
    EXPECT_TRUE(is_default);
    EXPECT_FALSE(run([&] { return pyops::read_state(Py_None) == core::State{}; }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"),
                                           std::string("'NoneType' object is not an instance of 'State'")));
}

TEST_F(OpsObjects, ModesCommandTypesAndAxesRoundTrip) {
    EXPECT_TRUE(run([] {
        // The results are gathered with &= so one mismatch does not stop the later conversions
        // from running; a throw still ends the lambda and gives false.
        bool ok = true;
        for (auto m : {core::CoolantMode::OFF, core::CoolantMode::FLOOD, core::CoolantMode::MIST})
            ok &= pyops::read_mode<core::CoolantMode>(pyops::new_mode(m).get()) == m;
        ok &= pyops::read_mode<core::PowerMode>(pyops::new_mode(core::PowerMode::CONSTANT).get()) ==
              core::PowerMode::CONSTANT;
        for (core::CommandType t : core::k_command_types)
            ok &= pyops::read_command_type(pyops::new_command_type(t).get()) == t;
        ok &= pyops::read_section_type(pyops::new_section_type(core::SectionType::RASTER_FILL).get()) ==
              core::SectionType::RASTER_FILL;
        ok &= pyops::read_raster_mode(pyops::new_raster_mode(core::RasterMode::DEPTH_MAP).get()) ==
              core::RasterMode::DEPTH_MAP;
        // Two axes combined in one value, so the conversion has to carry a set of flags and not
        // just a single named axis.
        ok &= pyops::read_axis(pyops::new_axis(core::Axis::X | core::Axis::U).get()) == (core::Axis::X | core::Axis::U);
        return ok;
    }));
    // A mode of another class is refused by name.
    EXPECT_FALSE(run([] {
        // Both enums have a member called ON, so a reader that matched on the member alone could
        // accept this; the class has to be checked.
        return pyops::read_mode<core::AirAssistMode>(pyops::new_mode(core::HeadCoolantMode::ON).get()) ==
               core::AirAssistMode::ON;
    }));
    EXPECT_EQ(take_error().second, "'HeadCoolantMode' object is not an instance of 'AirAssistMode'");
}

TEST_F(OpsObjects, OptionalObjectEquality) {
    // A null pointer means no object and differs from None: null equals only null, and None equals
    // None.
    EXPECT_TRUE(run([] { return pyops::py_pyany_eq(nullptr, nullptr); }));
    EXPECT_FALSE(run([] { return pyops::py_pyany_eq(nullptr, Py_None); }));
    EXPECT_FALSE(run([] { return pyops::py_pyany_eq(Py_None, nullptr); }));
    EXPECT_TRUE(run([] { return pyops::py_pyany_eq(Py_None, Py_None); }));
    // Two States are equal only when they are the same object.
    EXPECT_TRUE(run([] {
        bind::Ref a = pyops::new_state({}), b = pyops::new_state({});
        return pyops::py_pyany_eq(a.get(), a.get()) && !pyops::py_pyany_eq(a.get(), b.get());
    }));
    // Proves that the false answers above were real comparisons and that no exception was left
    // pending.
    EXPECT_EQ(take_error().first, "<none>");
    // An exception raised by the comparison passes up.
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    // type() builds a class whose __eq__ divides by zero, giving a comparison that is sure to
    // raise.
    bind::Ref bad = bind::Ref::steal(PyRun_String(
        "type('Bad', (), {'__eq__': lambda s, o: 1 / 0})()", Py_eval_input, globals.get(), globals.get()));
    ASSERT_TRUE(bad);
    EXPECT_FALSE(run([&] { return pyops::py_pyany_eq(bad.get(), Py_None); }));
    EXPECT_EQ(take_error().first, "ZeroDivisionError");
}

}  // namespace

}  // namespace test_ops_objects
