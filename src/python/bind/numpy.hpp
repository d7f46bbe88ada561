#pragma once
// NumPy arrays across the boundary without per-element Python calls.
#include "python/bind/error.hpp"

namespace kelvane::python::bind {

bool import_numpy();

// Keeps an array's buffer in place while the returned reference lives: NumPy refuses to resize an array
// that has a weak reference (even with refcheck=False), so Python code run while later arguments convert
// cannot free memory that a borrowed view still reads; it gets a ValueError instead.  The pin goes on
// the array that owns the memory (a view's base chain ends there); other owners cannot be resized.
inline Ref pin_buffer(PyObject* array) {
    PyObject* owner = array;
    while (PyArray_Check(owner)) {
        PyObject* base = PyArray_BASE(reinterpret_cast<PyArrayObject*>(owner));
        if (!base || !PyArray_Check(base)) break;
        owner = base;
    }
    return PyArray_Check(owner) ? own(PyWeakref_NewRef(owner, nullptr)) : Ref();
}

template <class T>
constexpr int npy_type_of() {
    if constexpr (std::is_same_v<T, double>) return NPY_DOUBLE;
    else if constexpr (std::is_same_v<T, float>) return NPY_FLOAT;
    else if constexpr (std::is_same_v<T, std::int32_t>) return NPY_INT32;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return NPY_UINT32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return NPY_INT64;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return NPY_UINT64;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return NPY_UINT8;
    else if constexpr (std::is_same_v<T, bool>) return NPY_BOOL;
    else static_assert(sizeof(T) == 0, "unsupported element type");
}

// A new C-contiguous array; `data` points at its first element.
template <class T>
Ref new_array(std::initializer_list<npy_intp> shape, T** data) {
    std::vector<npy_intp> dims(shape);
    Ref a = own(PyArray_SimpleNew(static_cast<int>(dims.size()), dims.data(), npy_type_of<T>()));
    *data = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get())));
    return a;
}

// An array that takes over `values` without copying (the vector lives in a capsule base).
template <class T>
Ref array_from_vector(std::vector<T>&& values, std::initializer_list<npy_intp> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    Ref capsule = Ref::steal(PyCapsule_New(owned, nullptr, [](PyObject* c) {
        delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(c, nullptr));
    }));
    if (!capsule) {
        delete owned;
        throw Error{};
    }
    std::vector<npy_intp> dims(shape);
    Ref a = own(PyArray_SimpleNewFromData(static_cast<int>(dims.size()), dims.data(), npy_type_of<T>(),
                                          owned->data()));
    check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(a.get()), capsule.release()));
    return a;
}

}  // namespace kelvane::python::bind
