/*
 * Finds which record a Python spec object holds and answers from it, either with a new engine
 * transformer or with whether that kind is position-sensitive. Both public functions go through
 * with_spec, which turns the run-time class into a compile-time type and hands the record to a
 * generic lambda. A new spec class therefore has to join the list there.
 */
#include "python/ops/transform/extract.hpp"

#include <string>
#include <type_traits>

namespace kelvane::python::ops::transform {
namespace {

// Calls f(spec) with the value of the first spec class `ob` is an instance of; false when none.
template <class F>
bool with_spec(PyObject* ob, F&& f) {
    // The pointer is always null and only carries the type S.
    const auto test = [&]<class S>(S*) {
        if (!bind::is_instance<S>(ob)) return false;
        f(bind::value_of<S>(ob));  // spec objects never change, so no borrow is needed
        return true;
    };
    return test((core::SmoothSpec*)nullptr) || test((core::OptimizeSpec*)nullptr) ||
           test((core::MergeLinesSpec*)nullptr) || test((core::MergeScanlinesSpec*)nullptr) ||
           test((core::MeshCorrectionSpec*)nullptr) || test((core::OverscanSpec*)nullptr) ||
           test((core::LeadInOutSpec*)nullptr) || test((core::MultiPassSpec*)nullptr) ||
           test((core::CropSpec*)nullptr) || test((core::TabsSpec*)nullptr) ||
           test((core::BidirScanOffsetSpec*)nullptr) || test((core::DragKnifeSpec*)nullptr) ||
           test((core::TangentialKnifeSpec*)nullptr);
}

// str(type(ob).__qualname__), or nothing when reading or converting it fails.
std::string qualified_type_name(PyObject* ob) {
    bind::Ref qualname = bind::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(ob)), "__qualname__"));
    bind::Ref text = bind::Ref::steal(qualname ? PyObject_Str(qualname.get()) : nullptr);
    Py_ssize_t n = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
    // A failed step ends here with a Python error set, cleared so that the caller can raise its
    // own TypeError.
    if (!utf8) {
        PyErr_Clear();
        return {};
    }
    // utf8 points into text, so it is copied before text is released.
    return std::string(utf8, static_cast<std::size_t>(n));
}

}  // namespace

core::TransformerPtr extract_transformer(PyObject* ob) {
    core::TransformerPtr out;
    with_spec(ob, [&]<class S>(const S& spec) { out = core::make_transformer(spec); });
    // out is still null when no class matched.
    if (!out) bind::raise(PyExc_TypeError, "Unknown transformer spec type: " + qualified_type_name(ob));
    return out;
}

bool is_position_sensitive(PyObject* ob) {
    bool sensitive = false;
    with_spec(ob, [&]<class S>(const S&) { sensitive = core::is_position_sensitive<S>(); });
    return sensitive;
}

}  // namespace kelvane::python::ops::transform
