#pragma once
// The return value of a binding body: anything `to_py` converts.  Included last by bind.hpp so that
// every to_py overload of the toolkit is visible.
#include "python/bind/convert.hpp"
#include "python/bind/enumeration.hpp"

namespace kelvane::python::bind {

struct Out {
    Ref ref;
    Out(Ref r) : ref(std::move(r)) {}
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Ref>)
    Out(T&& v) : ref(to_py(std::forward<T>(v))) {}
};

}  // namespace kelvane::python::bind
