/*
 * Carries an interrupt out of engine work and back to Python. poll and keep_interrupt both end in
 * keep_error, which stores the error and sets the atomic flag that later polls read first. polls_
 * and next_look_ need no lock, because poll returns before them on any thread but the creating
 * one.
 */
#include "python/bind/interrupt.hpp"

#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"

namespace kelvane::python::bind {
namespace {

bool on_main_thread() {
    Ref threading = own(PyImport_ImportModule("threading"));
    Ref main = own(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    Ref ident = own(PyObject_GetAttrString(main.get(), "ident"));
    const unsigned long id = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) throw Error{};
    return id == PyThread_get_thread_ident();
}

}  // namespace

InterruptPoller::InterruptPoller(InterruptRule rule)
    : rule_(rule), signals_here_(rule.every_polls != 0 && on_main_thread()), thread_(std::this_thread::get_id()) {}

InterruptPoller::~InterruptPoller() {
    // The references are dropped here because members are destroyed after the body, when gil has
    // already been released.
    if (!type_ && !value_ && !traceback_) return;
    AcquireGil gil;
    type_ = {};
    value_ = {};
    traceback_ = {};
}

bool InterruptPoller::poll() {
    if (interrupted()) return true;
    if (!signals_here_ || std::this_thread::get_id() != thread_) return false;
    // With every_polls at 4, polls 0, 4 and 8 go on; a zero never reaches the modulo, since
    // signals_here_ is then false.
    if (polls_++ % rule_.every_polls != 0) return false;
    if (rule_.interval.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_look_) return false;
        next_look_ = now + rule_.interval;
    }
    AcquireGil gil;
    if (PyErr_CheckSignals() == 0) return false;
    keep_error();
    return true;
}

void InterruptPoller::keep_interrupt() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) keep_error();
    PyErr_Clear();
}

void InterruptPoller::keep_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
    if (interrupted()) return;
    if (rule_.kept == InterruptRule::Kept::raised_after) {
        type_ = std::move(t);
        value_ = std::move(v);
        traceback_ = std::move(tb);
    }
    // Set after the references are stored; the release order pairs with the acquire in
    // interrupted().
    interrupted_.store(true, std::memory_order_release);
}

void InterruptPoller::raise_kept() {
    if (!type_) return;
    // PyErr_Restore steals the references, so a second call finds type_ null and returns.
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
    throw Error{};
}

}  // namespace kelvane::python::bind
