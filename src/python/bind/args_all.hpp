#pragma once
// Converts several arguments strictly from left to right, so that the first wrong argument is the one
// reported (the order in which a function call's own arguments are evaluated is unspecified in C++).
#include <tuple>
#include <utility>

#include "python/bind/args.hpp"

namespace kelvane::python::bind {

// get_all<Pair, double>(a) converts arguments 0 and 1 into a tuple, for std::apply.
template <class... T, std::size_t N>
std::tuple<typename Converter<T>::value_type...> get_all(const Args<N>& a) {
    static_assert(sizeof...(T) <= N);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // A braced list evaluates its elements in order.
        return std::tuple<typename Converter<T>::value_type...>{a.template get<T>(I)...};
    }(std::index_sequence_for<T...>{});
}

// Converts the arguments in order and calls f with them.
template <class... T, std::size_t N, class F>
decltype(auto) call_with(const Args<N>& a, F&& f) {
    return std::apply(std::forward<F>(f), get_all<T...>(a));
}

}  // namespace kelvane::python::bind
