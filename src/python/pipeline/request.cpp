// kelvane.pipeline.request: NodeRequest.
#include "python/pipeline/request.hpp"

#include "python/bind/cls.hpp"

namespace kelvane::python::pipeline {
namespace {

// Holds what Python passes for one pipeline node and registers it as the NodeRequest class.
// make_request converts the key, the numbers and the flag and checks the callbacks when the object
// is built, while the stage is stored as given, with no test of its type. callable_arg and get_u64
// are shared with the execution entries, so a bad argument is reported by name in the same way
// there.
constexpr const char* k_signature =
    "NodeRequest(key, generation_id, stage, version_token=0, on_progress=None, on_cancelled=None, on_chunk=None, "
    "cacheable=True)";

PyNodeRequest make_request(PyTypeObject*, const bind::Call& a) {
    PyNodeRequest r;
    // The indices follow the parameter order in k_signature; a parameter inserted there shifts
    // each index after it.
    r.key = a.get<std::string>(0);
    r.generation_id = get_u64(a, 1);
    r.stage = bind::Ref::borrow(a.raw(2));
    // Requests made without a token all carry version 0, so they count as the same version of the
    // node's inputs.
    r.version_token = a.has(3) ? get_u64(a, 3) : 0;
    r.on_progress = callable_arg(a, 4, true);
    r.on_cancelled = callable_arg(a, 5, true);
    r.on_chunk = callable_arg(a, 6, true);
    r.cacheable = a.get<bool>(7, true);
    return r;
}

// A callback is often a closure or bound method that leads back to the request. The collector can
// free such a cycle only if each Python reference held here is reported, so a new Ref field
// belongs in both visit and clear.
int visit(const PyNodeRequest& r, visitproc visit, void* arg) {
    Py_VISIT(r.stage.get());
    Py_VISIT(r.on_progress.get());
    Py_VISIT(r.on_cancelled.get());
    Py_VISIT(r.on_chunk.get());
    return 0;
}

void clear(PyNodeRequest& r) {
    r.stage = {};
    r.on_progress = {};
    r.on_cancelled = {};
    r.on_chunk = {};
}

}  // namespace

std::uint64_t get_u64(const bind::Call& a, std::size_t i) {
    try {
        return a.get<std::uint64_t>(i);
    } catch (const bind::Error&) {
        // Only OverflowError, as for 2**64, gets the argument's name added here; other errors
        // travel on with their pending exception untouched.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) bind::reraise_named(a.signature().cnames[i], PyExc_OverflowError);
        throw;
    }
}

bind::Ref callable_arg(const bind::Call& a, std::size_t i, bool none_allowed) {
    PyObject* o = a.raw(i);
    // An omitted argument is a null pointer and an explicit None is the None object; both become a
    // null Ref.
    if (none_allowed && (!o || o == Py_None)) return {};
    // With none_allowed false the argument must be one the signature requires, because o is used
    // from here on without a null test.
    if (!PyCallable_Check(o))
        bind::raise_format(PyExc_TypeError, "argument '%s': '%s' object is not callable", a.signature().cnames[i],
                           Py_TYPE(o)->tp_name);
    return bind::Ref::borrow(o);
}

bool is_node_request(PyObject* o) { return bind::is_instance<PyNodeRequest>(o); }
const PyNodeRequest& node_request_fields(PyObject* request) { return bind::value_of<PyNodeRequest>(request); }

void fill_request(bind::Module& m) {
    // Being static, the text behind c_str() lives as long as the process, so the class may keep
    // the pointer. Starting it with k_signature keeps the help text and the constructor's
    // signature the same.
    static const std::string doc = std::string(k_signature) +
                                  "\n--\n\n"
                                  "One node of a pipeline run: its cache key, its stage and its callbacks.\n\n"
                                  ":param key: The node's key text.\n"
                                  ":param generation_id: Generation of the run the node belongs to.\n"
                                  ":param stage: The node's stage (a StageSpec variant).\n"
                                  ":param version_token: Version of the node's inputs; a cached output is reused only\n"
                                  "    for the token it was stored under.\n"
                                  ":param on_progress: Optional callable (fraction, message).\n"
                                  ":param on_cancelled: Optional callable answering True to cancel the node.\n"
                                  ":param on_chunk: Optional callable (first, second, text) for streamed chunks.\n"
                                  ":param cacheable: Whether the node's output may be cached.";
    bind::Class<PyNodeRequest> c("kelvane.pipeline.request.NodeRequest", doc.c_str());
    c.init<make_request>(k_signature)
        .gc(visit, clear)
        .readonly<&PyNodeRequest::key>("key")
        .readonly<&PyNodeRequest::stage>("stage")
        .readonly<&PyNodeRequest::generation_id>("generation_id")
        .readonly<&PyNodeRequest::version_token>("version_token")
        .readonly<&PyNodeRequest::on_progress>("on_progress")
        .readonly<&PyNodeRequest::on_cancelled>("on_cancelled")
        .readonly<&PyNodeRequest::on_chunk>("on_chunk")
        .readonly<&PyNodeRequest::cacheable>("cacheable");
    c.finish(m, "NodeRequest");
}

}  // namespace kelvane::python::pipeline
