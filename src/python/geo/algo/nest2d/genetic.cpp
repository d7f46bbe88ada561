// kelvane.geo.algo.nest2d.genetic
#include "geo/algo/nest2d/genetic.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace genetic_core = ::kelvane::geo::algo::nest2d::genetic;
using GA = genetic_core::GeneticAlgorithm;

// Turns a core result into a plain value or a Python exception, so the bindings below can use the
// value directly.
template <class T>
T unwrap(genetic_core::GeneticResult<T>&& r) {
    if (!r) {
        const auto& e = r.error();
        // Only an index error becomes IndexError; every other kind is reported as ValueError with
        // the core's message.
        bind::raise(e.kind == genetic_core::GeneticError::Kind::index ? PyExc_IndexError : PyExc_ValueError, e.message);
    }
    // For a void result there is nothing to move out, and the branch must vanish at compile time
    // or the return would not compile.
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// An unsigned argument whose TypeError and OverflowError both name it.
std::uint64_t named_unsigned(PyObject* o, const char* name) {
    // Conversion errors take two routes: an OverflowError is rebuilt below with the name in front,
    // and anything else goes through reraise_for_argument.
    try {
        return bind::Converter<std::uint64_t>::convert(o);
    } catch (const bind::Error&) {
        // This call throws, so the lines below are reached only with an OverflowError pending.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) bind::reraise_for_argument(name);
        PyObject *type, *value, *tb;
        // Fetching clears the pending error and passes its three references to this function.
        // Normalising makes sure value is an exception instance, so its str() is the message.
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        // Taking ownership at once releases all three on every way out, including when
        // PyObject_Str fails.
        const bind::Ref t = bind::Ref::steal(type), v = bind::Ref::steal(value), b = bind::Ref::steal(tb);
        const bind::Ref text = bind::own(PyObject_Str(v.get()));
        // %U inserts a Python str object, so the old message follows the name, as in "argument
        // 'num_parts': ...".
        PyErr_Format(PyExc_OverflowError, "argument '%s': %U", name, text.get());
        throw bind::Error{};
    }
}

// A present key's value (None included) converted strictly, its error raised bare; a missing key keeps
// the default.
template <class T, class V>
void read_key(PyObject* dict, const char* key, V& out) {
    const bind::Ref name = bind::own(PyUnicode_FromString(key));
    // A null result means either a missing key or a failed lookup, and only PyErr_Occurred tells
    // them apart. The default in out is left alone for a missing key.
    PyObject* found = PyDict_GetItemWithError(dict, name.get());
    if (!found) {
        if (PyErr_Occurred()) throw bind::Error{};
        return;
    }
    // The dict lends its reference, and a conversion may run Python code that changes the dict, so
    // the value is held meanwhile.
    const bind::Ref held = bind::Ref::borrow(found);
    // The assignment happens only after a successful conversion, so a failure leaves the default
    // in place.
    out = bind::Converter<T>::convert(held.get());
}

// Errors surface in a fixed order: num_parts, the type of config, its keys in the order read
// below, and last whatever GA::create refuses, which unwrap raises.
GA make_ga(PyTypeObject*, const bind::Call& a) {
    const std::uint64_t num_parts = named_unsigned(a.raw(0), "num_parts");
    PyObject* dict = a.raw(1);
    // PyDict_Check also accepts subclasses of dict. The type error is raised and caught on the
    // spot so that the argument's name can be added to it.
    if (!PyDict_Check(dict)) {
        try {
            bind::raise_not_instance(dict, "dict");
        } catch (const bind::Error&) {
            bind::reraise_for_argument("config");
        }
    }
    const bind::Ref held = bind::Ref::borrow(dict);
    // Starts with the defaults of the core struct; read_key overwrites just the settings present
    // in the dict, so {"flip_h": True} changes one field.
    genetic_core::GeneticConfig c;
    read_key<std::uint64_t>(dict, "rotation_count", c.rotation_count);
    read_key<bool>(dict, "flip_h", c.flip_h);
    read_key<bool>(dict, "flip_v", c.flip_v);
    read_key<std::uint64_t>(dict, "population_size", c.population_size);
    read_key<double>(dict, "mutation_rate", c.mutation_rate);
    return unwrap(GA::create(num_parts, c));
}

// Elements of a std::vector<bool> are packed bits rather than bool objects, so each one is mapped
// to Py_True or Py_False by hand.
bind::Ref bools(const std::vector<bool>& v) {
    bind::Ref l = bind::own(PyList_New(static_cast<Py_ssize_t>(v.size())));
    // PyList_SET_ITEM steals a reference, so borrow adds one to the shared singleton and release
    // hands it over. Without that the count of True or False would drop each time.
    for (std::size_t i = 0; i < v.size(); ++i)
        PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(i), bind::Ref::borrow(v[i] ? Py_True : Py_False).release());
    return l;
}

// The shape shared by mutate and mate: rotations and both flip lists, without a fitness.
// get_individual builds its own tuple because it adds one.
bind::Ref lists_of(const genetic_core::Individual& ind) {
    return bind::tuple_of(bind::to_py(ind.rotations), bools(ind.flips_h), bools(ind.flips_v));
}

bind::Out get_individual(const bind::Call& a) {
    const auto idx = a.get<std::uint64_t>(0);
    // Named rather than temporary because ind below refers into the population; access must last
    // until the tuple has been built.
    const bind::Shared<GA> ga(a.self);
    const genetic_core::Individual& ind = *unwrap(ga->individual(idx));
    return bind::tuple_of(bind::to_py(ind.rotations), bools(ind.flips_h), bools(ind.flips_v), bind::to_py(ind.fitness));
}

bind::Out get_fitness(const bind::Call& a) {
    const auto idx = a.get<std::uint64_t>(0);
    // The temporary Shared lives to the end of the full expression, so the fitness is read while
    // access is still held.
    return unwrap(bind::Shared<GA>(a.self)->individual(idx))->fitness;
}

bind::Out set_fitness(const bind::Call& a) {
    // Arguments are converted before Exclusive is taken, so Python code run by a conversion does
    // not run while the object is held.
    const auto [idx, fitness] = a.get_all<std::uint64_t, double>();
    bind::Exclusive<GA>(a.self)->set_fitness(idx, fitness);
    return bind::none();
}

bind::Out mutate(const bind::Call& a) {
    const auto idx = a.get<std::uint64_t>(0);
    // Shared access is enough because the mutated individual goes back to the caller as lists and
    // is not stored here.
    return lists_of(unwrap(bind::Shared<GA>(a.self)->mutate(idx)));
}

bind::Out mate(const bind::Call& a) {
    const auto [male, female] = a.get_all<std::uint64_t, std::uint64_t>();
    // The children are held by value, so access to the population ends with this statement and the
    // lists are built afterwards.
    const auto children = unwrap(bind::Shared<GA>(a.self)->mate(male, female));
    bind::Ref l = bind::own(PyList_New(2));
    // Both slots of the new list start as null and are filled in order, first child then second;
    // release passes on the reference that the macro steals.
    PyList_SET_ITEM(l.get(), 0, lists_of(children.first).release());
    PyList_SET_ITEM(l.get(), 1, lists_of(children.second).release());
    return l;
}

bind::Out generation(const bind::Call& a) {
    // Needs exclusive access because it changes the population. A core error becomes a Python
    // exception through unwrap, and success returns None.
    unwrap(bind::Exclusive<GA>(a.self)->generation());
    return bind::none();
}

// The interpreter calls this slot directly, so no C++ exception may leave it. The guard turns one
// into -1, the value CPython expects from a failing length slot.
Py_ssize_t len_slot(PyObject* self) {
    return bind::guard([&] { return static_cast<Py_ssize_t>(bind::Shared<GA>(self)->size()); }, Py_ssize_t{-1});
}

}  // namespace

void fill_genetic(bind::Module& m) {
    bind::Class<GA> c("kelvane.geo.algo.nest2d.genetic.GeneticAlgorithm",
                      "GeneticAlgorithm(num_parts, config)\n--\n\n"
                      "A population of nesting configurations (a rotation in degrees and two mirror flags per\n"
                      "part) evolved by selection, crossover and mutation; the caller evaluates each member\n"
                      "and stores its fitness (lower is better).\n\n"
                      ":param num_parts: Number of parts of the nesting job.\n"
                      ":param config: Dict of settings: ``rotation_count``, ``flip_h``, ``flip_v``,\n"
                      "    ``population_size`` and ``mutation_rate`` (missing keys take their defaults).");
    c.init<make_ga>("GeneticAlgorithm(num_parts, config)")
        .method<get_individual>("get_individual($self, idx)\n--\n\n"
                                "Returns (rotations, flips_h, flips_v, fitness) for individual at idx.\n\n"
                                ":param idx: Index of the individual.\n"
                                ":returns: ``(rotations, flips_h, flips_v, fitness)`` tuple.\n:complexity: O(1)")
        .method<get_fitness>("get_fitness($self, idx)\n--\n\nReturns the fitness of individual at idx.\n\n"
                             ":param idx: Index of the individual.\n:returns: Fitness value of the individual.\n"
                             ":complexity: O(1)")
        .method<set_fitness>("set_fitness($self, idx, fitness)\n--\n\nSet the fitness for individual at idx.\n\n"
                             ":param idx: Index of the individual.\n:param fitness: Fitness value to set.\n"
                             ":complexity: O(1)")
        .method<mutate>("mutate($self, idx)\n--\n\nMutate and return a copy of individual at idx.\n\n"
                        ":param idx: Index of the individual to mutate.\n"
                        ":returns: ``(rotations, flips_h, flips_v)`` of the mutated individual.\n"
                        ":complexity: O(n) where n = num_parts")
        .method<mate>("mate($self, male_idx, female_idx)\n--\n\nMate two individuals and return the two children.\n\n"
                      ":param male_idx: Index of the male parent.\n:param female_idx: Index of the female parent.\n"
                      ":returns: List of two child individuals.\n:complexity: O(n) where n = num_parts")
        .method<generation>("generation($self)\n--\n\nEvolve one generation.\n\n"
                            ":returns: The genetic algorithm state after one generation.\n"
                            ":complexity: O(p * n) where p = population size, n = num_parts")
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot))
        .unhashable();
    // Comes last, once the chain above has supplied the constructor, the methods and the length
    // slot.
    c.finish(m, "GeneticAlgorithm");
}

}  // namespace kelvane::python::geo::algo::nest2d
