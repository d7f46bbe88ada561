// The progress-callable adapter as engine operations use it: kept KeyboardInterrupts, calls from
// other threads, and the adapter without a callable.
#include <gtest/gtest.h>

#include <thread>

#include "ops/transform/transformer.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/transform/callbacks.hpp"

namespace test_transform_callbacks {

namespace bind = kelvane::python::bind;
namespace tf = kelvane::ops::transform;
using kelvane::python::ops::transform::PyCallableCallbacks;
using kelvane::test::take_error;

namespace {

using TransformCallbacks = kelvane::test::WithPackage;

// Runs `code` in a fresh namespace and returns the object it binds to `name`.
bind::Ref define(const char* code, const char* name) {
    bind::Ref globals = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    // A null result becomes bind::Error with the Python error still pending, which lets guarded
    // report it.
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
    if (!r) throw bind::Error{};
    // PyDict_GetItemString lends its reference and globals is dropped on return, so the result
    // must hold a reference of its own.
    return bind::Ref::borrow(PyDict_GetItemString(globals.get(), name));
}

long attr_long(PyObject* o, const char* name) {
    bind::Ref v = bind::own(PyObject_GetAttrString(o, name));
    return PyLong_AsLong(v.get());
}

// A transformer that never consults the callbacks: it appends one line.
struct Appender final : tf::Transformer {
    tf::Phase phase() const override { return tf::Phase::PostProcessing; }
    // One op per run makes the final size of ops a count of the transformers that were applied.
    void apply(tf::TransformContext& c) const override { c.ops.line_to(1, 0, 0); }
    std::string_view name() const override { return "append"; }
    std::uint64_t cache_key() const override { return 0; }
};

// reports is raised before the comparison, so the default interrupt_at of 0 never matches and such
// a recorder never raises.
constexpr const char* k_recorder = R"(
class Recorder:
    def __init__(self, interrupt_at=0, cancel=False):
        self.reports, self.questions = 0, 0
        self.interrupt_at, self.cancel = interrupt_at, cancel
    def __call__(self, fraction, message):
        self.reports += 1
        if self.reports == self.interrupt_at:
            raise KeyboardInterrupt('stop')
    def is_cancelled(self):
        self.questions += 1
        return self.cancel
)";

// Questions one and two reach Python and the second report raises. The adapter keeps that
// interrupt and answers the third question with it, so the batch ends after two of three
// transformers.
TEST_F(TransformCallbacks, KeyboardInterruptAtTheSecondReportStopsAtTheNextQuestion) {
    // These live outside the guarded body because restore_interrupt leaves it by an exception, and
    // the checks below still need them.
    bool interrupted = false;
    kelvane::ops::Ops ops;
    bind::Ref rec;
    EXPECT_FALSE(kelvane::test::guarded([&] {
        bind::Ref cls = define(k_recorder, "Recorder");
        bind::Ref two = bind::own(PyLong_FromLong(2));
        // The single positional argument sets interrupt_at to 2. cancel stays False, so only the
        // interrupt can stop the batch.
        PyObject* args[] = {two.get()};
        rec = bind::own(PyObject_Vectorcall(cls.get(), args, 1, nullptr));
        std::vector<tf::TransformerPtr> batch;
        for (int i = 0; i < 3; ++i) batch.push_back(std::make_unique<Appender>());
        const PyCallableCallbacks progress(rec.get());
        const bool cancelled = tf::apply_transformers(ops, batch, progress);
        // Both facts are stored before restore_interrupt, since nothing after that call runs when
        // an interrupt was kept.
        interrupted = cancelled && progress.interrupted();
        progress.restore_interrupt();
        return true;
    }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("KeyboardInterrupt"), std::string("stop")));
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(ops.size(), 2u);  // the second transformer still ran, the third did not
    EXPECT_EQ(attr_long(rec.get(), "reports"), 2);
    EXPECT_EQ(attr_long(rec.get(), "questions"), 2);  // the third question never reached Python
}

TEST_F(TransformCallbacks, OtherExceptionsAreDiscardedAndRestoreIsQuiet) {
    EXPECT_TRUE(kelvane::test::guarded([&] {
        // A plain function has no is_cancelled method, so this also covers a callable that can
        // only take reports.
        bind::Ref fn = define("def f(fraction, message):\n    raise ValueError('x')\n", "f");
        const PyCallableCallbacks progress(fn.get());
        progress.report_progress(0.5, "step");
        // PyErr_Occurred shows that the ValueError was cleared and not left pending for some
        // later, unrelated call.
        const bool ok = !progress.is_cancelled() && !progress.interrupted() && !PyErr_Occurred();
        progress.restore_interrupt();
        return ok;
    }));
}

TEST_F(TransformCallbacks, CallsFromAnotherThreadTakeTheInterpreterLock) {
    bind::Ref rec;
    bool cancelled = false;
    EXPECT_TRUE(kelvane::test::guarded([&] {
        bind::Ref cls = define(k_recorder, "Recorder");
        rec = bind::own(PyObject_CallNoArgs(cls.get()));
        // is_cancelled now returns True, so a true answer on the worker proves that the question
        // reached Python.
        bind::check_status(PyObject_SetAttrString(rec.get(), "cancel", Py_True));
        // Held by pointer so that the worker thread itself can destroy the adapter.
        auto progress = std::make_unique<PyCallableCallbacks>(rec.get());
        // This thread has to give up the interpreter lock before join: otherwise the worker would
        // wait for the lock while this thread waits for the worker.
        bind::without_gil([&] {
            std::thread worker([&] {
                for (int i = 0; i < 100; ++i) progress->report_progress(i / 100.0, "worker");
                cancelled = progress->is_cancelled();
                progress.reset();  // dropped on the worker, without the lock held
            });
            // Joining before the lambda ends keeps the captured locals alive for the worker and
            // makes its write to cancelled visible here.
            worker.join();
            return 0;
        });
        return true;
    }));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(attr_long(rec.get(), "reports"), 100);
    EXPECT_EQ(Py_REFCNT(rec.get()), 1);  // the adapter released its reference
}

TEST_F(TransformCallbacks, WithoutACallableNothingIsReportedOrCancelled) {
    // An adapter given None and one built with no argument must behave alike.
    const PyCallableCallbacks none(Py_None), absent;
    none.report_progress(0.0, "x");
    none.emit_chunk({"payload", 1, 2});
    EXPECT_FALSE(none.is_cancelled());
    EXPECT_FALSE(absent.is_cancelled());
    EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace

}  // namespace test_transform_callbacks
