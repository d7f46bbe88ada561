// The callbacks of converted node requests, and the execute hook's slot.
#include <gtest/gtest.h>

#include <thread>

#include "ops/callbacks.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/pipeline/callbacks.hpp"
#include "python/pipeline/execute_hook.hpp"

namespace test_pipeline_callbacks {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::pipeline;
using kelvane::test::take_error;

namespace {

using PipelineCallbacks = kelvane::test::WithPackage;

// Runs `code` as a module body, with one dict as both globals and locals, so each top-level name
// it defines can be read from the returned dict. If the code raises, bind::Error is thrown with
// the Python error still pending.
bind::Ref run_code(const char* code) {
    bind::Ref globals = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
    if (!r) throw bind::Error{};
    return globals;
}

// The reference is borrowed: it is good only while the dict still holds the entry, and it is null
// for a name the dict lacks.
PyObject* item(const bind::Ref& globals, const char* name) { return PyDict_GetItemString(globals.get(), name); }

std::string calls(const bind::Ref& globals) {
    bind::Ref s = bind::own(PyObject_Str(item(globals, "calls")));
    return PyUnicode_AsUTF8(s.get());
}

// Each callable records its call before it raises or returns, so a call whose error is dropped
// still shows in `calls`. on_cancelled looks up `answer` when it runs, so a test changes the reply
// by replacing that dict entry. KeyboardInterrupt does not derive from Exception, so it also
// covers errors outside that class.
constexpr const char* k_callables = R"(
calls = []
answer = None
def on_progress(f, m): calls.append(('progress', f, m)); raise ValueError('ignored')
def on_cancelled():
    calls.append('asked')
    if answer == 'raise': raise KeyboardInterrupt
    return answer
def on_chunk(a, b, t): calls.append(('chunk', a, b, t))
)";

TEST_F(PipelineCallbacks, SetFlagCancelsWithoutCallingPython) {
    bind::Ref g = run_code(k_callables);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    py::PyTaskCallbacks cb(flag, nullptr, item(g, "on_cancelled"), nullptr);
    EXPECT_TRUE(cb.is_cancelled());
    // on_cancelled appends 'asked' whenever it runs, so an empty list proves that the flag alone
    // gave the answer.
    EXPECT_EQ(calls(g), "[]");
}

TEST_F(PipelineCallbacks, OnlyABooleanAnswerCancelsAndRaisedErrorsAreDropped) {
    bind::Ref g = run_code(k_callables);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    py::PyTaskCallbacks cb(flag, item(g, "on_progress"), item(g, "on_cancelled"), item(g, "on_chunk"));
    // Each text is evaluated as a Python expression, hence the inner quotes around raise. The
    // value 1 is truthy but not a bool, so it must not cancel.
    const std::pair<const char*, bool> answers[] = {{"1", false}, {"True", true}, {"'raise'", false}, {"None", false}};
    for (const auto& [answer, expected] : answers) {
        bind::check_status(PyDict_SetItemString(g.get(), "answer", bind::own(PyRun_String(answer, Py_eval_input, g.get(), g.get())).get()));
        EXPECT_EQ(cb.is_cancelled(), expected) << answer;
        EXPECT_FALSE(PyErr_Occurred()) << take_error().second;
    }
    cb.report_progress(0.5, "half");
    cb.emit_chunk(kelvane::pipeline::OwnedValue::of(kelvane::ops::callbacks::ChunkPayload{"text", 3, 4}));
    cb.emit_chunk(kelvane::pipeline::OwnedValue::of(7));  // not a chunk payload: dropped
    EXPECT_FALSE(PyErr_Occurred()) << take_error().second;
    // One 'asked' for each of the four answers, the raising one included. The chunk's text is
    // handed over last, and the 7 leaves no entry.
    EXPECT_EQ(calls(g), "['asked', 'asked', 'asked', 'asked', ('progress', 0.5, 'half'), ('chunk', 3, 4, 'text')]");
}

TEST_F(PipelineCallbacks, DestroyedOnAThreadWithoutTheInterpreterLock) {
    bind::Ref g = run_code(k_callables);
    PyObject* target = item(g, "on_progress");
    const Py_ssize_t before = Py_REFCNT(target);
    auto cb = std::make_unique<py::PyTaskCallbacks>(nullptr, target, nullptr, nullptr);
    EXPECT_EQ(Py_REFCNT(target), before + 1);
    {
        // The worker needs the interpreter lock to drop the callback's reference. If this thread
        // kept the lock while waiting in join, neither could go on. The block ends before the
        // count is read again, so the lock is held for that read.
        bind::ReleaseGil released;
        std::thread worker([&] { cb.reset(); });
        worker.join();
    }
    EXPECT_EQ(Py_REFCNT(target), before);
}

// The two hooks differ only in their message, so the pending error tells which one ran.
void first_hook(std::vector<bind::Ref>, bind::Ref, bind::Ref, std::shared_ptr<kelvane::pipeline::SharedCache>) {
    bind::raise(PyExc_ValueError, "first");
}
void second_hook(std::vector<bind::Ref>, bind::Ref, bind::Ref, std::shared_ptr<kelvane::pipeline::SharedCache>) {
    bind::raise(PyExc_ValueError, "second");
}

TEST_F(PipelineCallbacks, EmptyHookSlotRefusesAndTheFirstInstalledHookStays) {
    py::ExecuteHookSlot slot;
    kelvane::test::guarded([&] {
        slot.call({}, bind::none(), {}, nullptr);
        return 0;
    });
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{
                                "RuntimeError", "pipeline execute hook not initialized. Import kelvane.cnc first."}));
    EXPECT_TRUE(slot.install(&first_hook));
    // A refused install reports false and leaves the slot as it was: the call below still ends in
    // "first".
    EXPECT_FALSE(slot.install(&second_hook));
    kelvane::test::guarded([&] {
        slot.call({}, bind::none(), {}, nullptr);
        return 0;
    });
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"ValueError", "first"}));
}

}  // namespace

}  // namespace test_pipeline_callbacks
