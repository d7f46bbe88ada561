// The package-tree builder: rows in depth-first order become modules that are created, filled,
// given their children, attached and entered in sys.modules, in that order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python/bind/bind.hpp"
#include "pending_error.hpp"

namespace test_module_table {

namespace bind = kelvane::python::bind;
using kelvane::test::take_error;

namespace {

// Evaluates a Python expression (with `sys` imported) and gives its repr.
std::string eval(const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref sys = bind::Ref::steal(PyImport_ImportModule("sys"));
    PyDict_SetItemString(globals.get(), "sys", sys.get());
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
    if (!r) {
        PyErr_Print();
        return "<error>";
    }
    bind::Ref s = bind::Ref::steal(PyObject_Repr(r.get()));
    return PyUnicode_AsUTF8(s.get());
}

bool in_sys_modules(const char* key) {
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    return PyMapping_HasKeyString(modules, key) == 1;
}

// What the fill functions saw when they ran.
std::vector<std::string> g_log;

void add_x(bind::Module& m) {
    g_log.push_back(m.dotted() + (in_sys_modules("kvt.a") ? " a-entered" : " a-open") +
                    (in_sys_modules("kvt.a.b") ? " b-entered" : ""));
    m.add("x", bind::Ref::steal(PyLong_FromLong(1)));
}

void fail(bind::Module&) { bind::raise(PyExc_ValueError, "fill failed"); }

int build(bind::Module& root, std::span<const bind::ModuleRow> rows) {
    return bind::guard([&] { bind::build_tree(root, rows); return 0; }, -1);
}

constexpr const char* k_a_all[] = {"b", "x", "missing"};

}  // namespace

TEST(ModuleTable, DepthFirstCreateFillChildrenAttachEnter) {
    g_log.clear();
    const bind::ModuleRow rows[] = {
        {.dotted = "kvt.a", .doc = "A.\n", .fill = add_x, .all = k_a_all},
        {"kvt.a.b", nullptr, add_x},
        {"kvt.a.b.c", "C."},
        {.dotted = "kvt.a.d", .fill = add_x, .listed = false},
        {.dotted = "kvt.e", .key = "kvt_e_elsewhere"},
    };
    bind::Module root = bind::guard([] { return bind::Module::create("kvt"); }, bind::Module());
    ASSERT_EQ(build(root, rows), 0) << take_error().second;
    bind::enter_sys_modules("kvt", root.get());
    // A parent is filled before its children exist and entered after all of them; a later sibling
    // is filled once the earlier one is complete.
    EXPECT_EQ(g_log, (std::vector<std::string>{"kvt.a a-open", "kvt.a.b a-open", "kvt.a.d a-open b-entered"}));
    EXPECT_EQ(eval("[k for k in sys.modules if k.startswith('kvt')]"),
              "['kvt.a.b.c', 'kvt.a.b', 'kvt.a.d', 'kvt.a', 'kvt_e_elsewhere', 'kvt']");
    EXPECT_EQ(eval("[n for n in vars(sys.modules['kvt.a']) if not n.startswith('__')]"), "['x', 'b', 'd']");
    // The fixed order stays, pruned to the members present; an unlisted child is an attribute only.
    EXPECT_EQ(eval("sys.modules['kvt.a'].__all__"), "['b', 'x']");
    EXPECT_EQ(eval("sys.modules['kvt.a.b'].__all__"), "['x', 'c']");
    EXPECT_EQ(eval("sys.modules['kvt'].__all__"), "['a', 'e']");
    EXPECT_EQ(eval("[m.__name__ for m in (sys.modules['kvt'].a.b.c, sys.modules['kvt'].e)]"), "['c', 'e']");
    EXPECT_EQ(eval("(sys.modules['kvt.a'].__doc__, sys.modules['kvt.a.b'].__doc__, sys.modules['kvt.a.b.c'].__doc__)"),
              "('A.\\n', None, 'C.')");
    EXPECT_EQ(eval("'kvt.e' in sys.modules"), "False");
}

TEST(ModuleTable, FailingFillStopsTheBuildAndKeepsWhatWasEntered) {
    const bind::ModuleRow rows[] = {
        {"kvf.a"},
        {"kvf.a.b"},
        {"kvf.a.c", nullptr, fail},
        {"kvf.a.c.d"},
        {"kvf.z"},
    };
    bind::Module root = bind::guard([] { return bind::Module::create("kvf"); }, bind::Module());
    ASSERT_EQ(build(root, rows), -1);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"ValueError", "fill failed"}));
    EXPECT_TRUE(in_sys_modules("kvf.a.b"));
    for (const char* key : {"kvf.a", "kvf.a.c", "kvf.a.c.d", "kvf.z"}) EXPECT_FALSE(in_sys_modules(key)) << key;
    EXPECT_FALSE(PyObject_HasAttrString(root.get(), "a"));
}

TEST(ModuleTable, RowBeforeItsParentIsRefused) {
    const bind::ModuleRow rows[] = {{"kvo.a"}, {"kvo.b.c"}};
    bind::Module root = bind::guard([] { return bind::Module::create("kvo"); }, bind::Module());
    ASSERT_EQ(build(root, rows), -1);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"SystemError", "module kvo.b.c comes before its parent"}));
}

namespace {
void add_f(bind::Module& m) { m.add("f", bind::Ref::steal(PyLong_FromLong(2))); }
}  // namespace

TEST(ModuleTable, MemberRowFillsTheParentAmongItsChildren) {
    // A package whose members and submodules are registered in one order: the member row makes no
    // module and adds to its parent once the sibling before it is attached.
    const bind::ModuleRow rows[] = {
        {"kvm.p"},
        {"kvm.p.a"},
        {.dotted = "kvm.p.f", .fill = add_f, .into_parent = true},
        {"kvm.p.b"},
    };
    bind::Module root = bind::guard([] { return bind::Module::create("kvm"); }, bind::Module());
    ASSERT_EQ(build(root, rows), 0) << take_error().second;
    EXPECT_EQ(eval("[n for n in vars(sys.modules['kvm.p']) if not n.startswith('__')]"), "['a', 'f', 'b']");
    EXPECT_EQ(eval("sys.modules['kvm.p'].__all__"), "['a', 'f', 'b']");
    EXPECT_EQ(eval("(sys.modules['kvm.p'].f, 'kvm.p.f' in sys.modules)"), "(2, False)");
}

}  // namespace test_module_table
