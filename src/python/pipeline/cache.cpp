// kelvane.pipeline.cache: CacheKey.
#include "lib/quote.hpp"
#include "pipeline/cache_key.hpp"
#include "python/bind/cls.hpp"

namespace kelvane::python::pipeline {
namespace {
using ::kelvane::pipeline::CacheKey;

CacheKey make_key(PyTypeObject*, const bind::Call& a) { return CacheKey{a.get<std::string>(0)}; }

PyObject* key_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        return bind::to_py("CacheKey(tag=" + ::kelvane::quoted(bind::value_of<CacheKey>(self).tag) + ")").release();
    }, static_cast<PyObject*>(nullptr));
}

// Hashes the tag as a Python str, so CacheKey("a") has the same hash as "a", though key_compare
// does not make the two equal.
Py_hash_t key_hash(PyObject* self) {
    return bind::guard([&]() -> Py_hash_t {
        bind::Ref tag = bind::to_py(bind::value_of<CacheKey>(self).tag);
        const Py_hash_t h = PyObject_Hash(tag.get());
        // PyObject_Hash returns -1 only on failure, with the Python exception already set; the
        // throw leaves through guard, whose fallback is the -1 a hash slot must return.
        if (h == -1) throw bind::Error{};
        return h;
    }, static_cast<Py_hash_t>(-1));
}

PyObject* key_compare(PyObject* a, PyObject* b, int op) {
    // NotImplemented lets Python try the other operand: == with a foreign type then ends as False,
    // while < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<CacheKey>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = bind::value_of<CacheKey>(a) == bind::value_of<CacheKey>(b);
    // For two different keys under !=, both sides are false, so the comparison gives True.
    return PyBool_FromLong((op == Py_EQ) == equal);
}

}  // namespace

void fill_cache(bind::Module& m) {
    bind::Class<CacheKey> c("kelvane.pipeline.cache.CacheKey",
                            "CacheKey(tag)\n--\n\n"
                            "The key of a pipeline cache entry.\n\n"
                            ":param tag: The key text; entries can be dropped by tag prefix.");
    // The tag is read-only because the hash comes from it: a changed tag would lose a key already
    // stored in a dict.
    c.init<make_key>("CacheKey(tag)")
        .readonly<&CacheKey::tag>("tag")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&key_repr))
        .slot(Py_tp_hash, reinterpret_cast<void*>(&key_hash))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&key_compare));
    c.finish(m, "CacheKey");
}

}  // namespace kelvane::python::pipeline
