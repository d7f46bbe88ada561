// kelvane.geo.algo.rootfind
#include "geo/algo/rootfind.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace rootfind_core = ::kelvane::geo::algo::rootfind;

// Calls the Python function with one float.  Its exception stops the search and reaches the caller; a
// result that is not a number counts as NaN.
struct PyFunction {
    // A plain pointer that holds no reference of its own. The callable has to be kept alive by the
    // call's arguments, so this object must not outlive the call.
    PyObject* f;
    double operator()(double x) const {
        // The new float is owned by the Ref and released on every way out, including the throw
        // below.
        bind::Ref arg = bind::own(PyFloat_FromDouble(x));
        bind::Ref r = bind::Ref::steal(PyObject_CallOneArg(f, arg.get()));
        // The Python exception stays set here, and the C++ exception only unwinds the search so
        // that the caller sees the original error.
        if (!r) throw bind::Error{};
        const double v = PyFloat_AsDouble(r.get());
        // PyFloat_AsDouble reports failure as -1.0, which is also an ordinary value, so the error
        // flag has to decide. A function returning -1.0 gives -1.0, while one returning a string
        // gives NaN.
        if (v == -1.0 && PyErr_Occurred()) {
            // Without this the conversion error would stay pending while the search goes on
            // calling Python, and would surface later in an unrelated place.
            PyErr_Clear();
            return std::numeric_limits<double>::quiet_NaN();
        }
        return v;
    }
};

// The two overloads turn the core's result into the Python tuple, and the type a finder returns
// picks between them. The status goes out as its name, not as a number.
bind::Ref result(const rootfind_core::RootResult& r) {
    return bind::tuple_of(r.root, rootfind_core::status_name(r.status), r.iterations);
}
// Same first three items as the plain result, with the history added as the fourth, so code
// reading by position works on both.
bind::Ref result(const rootfind_core::TrackedRootResult& r) {
    return bind::tuple_of(r.root, rootfind_core::status_name(r.status), r.iterations, r.history);
}

// One wrapper body for all the finders that take two start values, a tolerance and an iteration
// limit. The core function is a template argument, so each finder becomes a separate function that
// can be registered by itself.
template <auto Finder>
bind::Out interval_finder(const bind::Call& a) {
    PyFunction f{a.raw(0)};
    // The braces make the three reads run from left to right, so with several bad arguments the
    // first one is reported.
    const auto [lo, hi, tol] = std::tuple{a.get<double>(1), a.get<double>(2), a.get<double>(3)};
    const auto max_iter = a.get<std::uint64_t>(4);
    return result(Finder(f, lo, hi, tol, max_iter));
}

// Has its own wrapper because it takes neither a tolerance nor an iteration limit. With heading
// 1.0 and max_deflection 0.3 the scan covers 0.7 to 1.3 radians.
bind::Out bracket_grid(const bind::Call& a) {
    PyFunction f{a.raw(0)};
    const double heading = a.get<double>(1);
    const double max_deflection = a.get<double>(2);
    return result(rootfind_core::bracket_grid(f, heading, max_deflection));
}

// These constants give each instantiation a name that can serve as a template argument of def. The
// core is instantiated with PyFunction& so that it calls the wrapper's own object and does not
// copy it. The constants share names with the core functions, which is why the core ones are
// written with their namespace.
constexpr auto bisect = interval_finder<rootfind_core::bisect<PyFunction&>>;
constexpr auto solve_secant = interval_finder<rootfind_core::solve_secant<PyFunction&>>;
constexpr auto solve_illinois = interval_finder<rootfind_core::solve_illinois<PyFunction&>>;
// The tracked finders go through the same wrapper. Only their result type differs, and that
// selects the tuple with the history.
constexpr auto bisect_tracked = interval_finder<rootfind_core::bisect_tracked<PyFunction&>>;
constexpr auto solve_secant_tracked = interval_finder<rootfind_core::solve_secant_tracked<PyFunction&>>;
constexpr auto solve_illinois_tracked = interval_finder<rootfind_core::solve_illinois_tracked<PyFunction&>>;

}  // namespace

void fill_rootfind(bind::Module& m) {
    // Each round halves the bracket, which helps in choosing max_iter: from a width of 2, eleven
    // halvings give 2/2048, just under a tolerance of 0.001.
    m.def<bisect>("bisect(f, lo, hi, tol, max_iter)\n--\n\n"
                  "Bisection on [lo, hi].\n\n:return: (root, status, iterations)."
        "\n\n:param f: Python callable f(x) returning a float.\n"
        ":param lo: Lower end of the bracket.\n"
        ":param hi: Upper end of the bracket.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.");
    m.def<bracket_grid>("bracket_grid(f, heading, max_deflection)\n--\n\n"
                        "Scan seven samples around heading for a sign change and interpolate it.\n\n"
        ":param f: Python callable f(angle) returning a float.\n"
        ":param heading: Centre heading of the scan in radians.\n"
        ":param max_deflection: Half-width of the scan in radians.\n"
                        ":return: (root, status, iterations).");
    // The start values travel through the wrapper's lo and hi but need not enclose a root, and a
    // secant step can land outside them. For x*x - 2 from 1 and 2, the first step gives 2 - 2/3,
    // about 1.333.
    m.def<solve_secant>("solve_secant(f, x0, x1, tol, max_iter)\n--\n\n"
                        "Secant iteration from x0 and x1.\n\n:return: (root, status, iterations)."
        "\n\n:param f: Python callable f(x) returning a float.\n"
        ":param x0: First start value.\n"
        ":param x1: Second start value.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.");
    // Unlike the secant method, this one keeps the root enclosed, so lo and hi should give values
    // of opposite sign.
    m.def<solve_illinois>("solve_illinois(f, lo, hi, tol, max_iter)\n--\n\n"
                          "Illinois regula falsi on [lo, hi].\n\n:return: (root, status, iterations)."
        "\n\n:param f: Python callable f(x) returning a float.\n"
        ":param lo: Lower end of the bracket.\n"
        ":param hi: Upper end of the bracket.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.");
    m.def<bisect_tracked>("bisect_tracked(f, lo, hi, tol, max_iter)\n--\n\n"
                          "As bisect, also returning the abscissae tried.\n\n"
        ":param f: Python callable f(x) returning a float.\n"
        ":param lo: Lower end of the bracket.\n"
        ":param hi: Upper end of the bracket.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.\n"
                          ":return: (root, status, iterations, history).");
    m.def<solve_secant_tracked>("solve_secant_tracked(f, x0, x1, tol, max_iter)\n--\n\n"
                                "As solve_secant, also returning the abscissae tried.\n\n"
        ":param f: Python callable f(x) returning a float.\n"
        ":param x0: First start value.\n"
        ":param x1: Second start value.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.\n"
                                ":return: (root, status, iterations, history).");
    m.def<solve_illinois_tracked>("solve_illinois_tracked(f, lo, hi, tol, max_iter)\n--\n\n"
                                  "As solve_illinois, also returning the abscissae tried.\n\n"
        ":param f: Python callable f(x) returning a float.\n"
        ":param lo: Lower end of the bracket.\n"
        ":param hi: Upper end of the bracket.\n"
        ":param tol: Absolute tolerance on x.\n"
        ":param max_iter: Largest number of iterations.\n"
                                  ":return: (root, status, iterations, history).");
}

}  // namespace kelvane::python::geo::algo
