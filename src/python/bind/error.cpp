/*
 * Turns failures into pending Python exceptions and builds the engine's own exception classes. The
 * raise functions set an exception and then throw the empty Error, which needs no data because the
 * message already sits in the interpreter; guard catches it at the boundary. set_kelvane_error
 * sets without throwing, since guard calls it from a catch clause. All of this uses interpreter
 * state, so the caller must hold the GIL.
 */
#include "python/bind/error.hpp"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "python/bind/registry.hpp"

namespace kelvane::python::bind {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw Error{};
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The format follows Python's own codes, such as %S for the str() of an object, not the whole
    // printf set.
    PyErr_FormatV(type, format, ap);
    va_end(ap);
    throw Error{};
}

std::string type_name(PyObject* o) {
    const char* n = Py_TYPE(o)->tp_name;
    const char* dot = std::strrchr(n, '.');
    // "kelvane.geo.Point" gives "Point"; a name without a dot, such as "int", is returned whole.
    return dot ? dot + 1 : n;
}

namespace {

// Created on first use and kept in the registry (the GIL serialises creation).
PyObject* make_exception_type(PyObject*& slot, const char* qualified, const char* doc) {
    if (!slot) {
        PyObject* made = PyErr_NewExceptionWithDoc(qualified, doc, PyExc_RuntimeError, nullptr);
        if (!made) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "Failed to initialize new exception type.");
            return nullptr;
        }
        // The slot is filled only on success, so a failed creation is tried again on the next
        // call.
        slot = Registry::keep(Ref::steal(made));
    }
    return slot;
}

PyObject* g_routing_error = nullptr;
PyObject* g_resume_error = nullptr;
PyObject* g_pipeline_cancelled = nullptr;

}  // namespace

PyObject* routing_error_type() {
    return make_exception_type(g_routing_error, "kelvane.ops.assembly.adaptive.RoutingError",
                               "No travel route between two points of the adaptive walk avoids the uncut stock.");
}
PyObject* resume_point_not_found_error_type() {
    return make_exception_type(g_resume_error, "kelvane.ops.assembly.adaptive.ResumePointNotFoundError",
                               "The adaptive walk found no pose from which to resume cutting the stock left.");
}
PyObject* pipeline_cancelled_type() {
    return make_exception_type(g_pipeline_cancelled, "kelvane.pipeline.execute.PipelineCancelled",
                               "A pipeline run was cancelled before its nodes completed.");
}

void set_kelvane_error(const KelvaneError& e) {
    PyObject* type = nullptr;
    // There is no default: a kind without a case leaves type null and sets no error, which guard
    // then reports as SystemError.
    switch (e.kind()) {
        case ErrorKind::SvgParseError:
        case ErrorKind::SvgInvalidPath:
        case ErrorKind::SvgEmptyPath:
        case ErrorKind::InvalidPolygon:
        case ErrorKind::ContourError:
        case ErrorKind::InvalidCommand:
        case ErrorKind::SerializationError:
        case ErrorKind::MultiAxis:
        case ErrorKind::NotSingleAxis:
        case ErrorKind::ValueError: type = PyExc_ValueError; break;
        case ErrorKind::EmptyGeometry:
        case ErrorKind::DegenerateGeometry:
        case ErrorKind::NestingError:
        case ErrorKind::ImageError:
        case ErrorKind::ClippingError:
        case ErrorKind::FittingError:
        case ErrorKind::InternalError:
        case ErrorKind::RuntimeError: type = PyExc_RuntimeError; break;
        case ErrorKind::MemoryError: type = PyExc_MemoryError; break;
        case ErrorKind::UnknownCommandType: type = PyExc_TypeError; break;
        case ErrorKind::ResumePointNotFound: type = resume_point_not_found_error_type(); break;
        // KeyboardInterrupt derives from BaseException, so a caller's "except Exception" does not
        // swallow a cancellation.
        case ErrorKind::Cancelled: type = PyExc_KeyboardInterrupt; break;
        case ErrorKind::RoutingError: type = routing_error_type(); break;
    }
    if (!type) return;  // the class could not be created; its error is set
    std::string msg = e.message();
    // With "replace", bytes that are not valid UTF-8 become U+FFFD, so a malformed message does
    // not hide the engine error behind a UnicodeDecodeError.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace"));
    if (!text) return;
    PyErr_SetObject(type, text.get());
}

}  // namespace kelvane::python::bind
