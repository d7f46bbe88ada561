#pragma once
// The binding toolkit: include this in every src/python translation unit.
#include "python/bind/args.hpp"
#include "python/bind/cls.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/def.hpp"
#include "python/bind/enumeration.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/module.hpp"
#include "python/bind/numpy.hpp"
#include "python/bind/out.hpp"
#include "python/bind/ref.hpp"

namespace kelvane::python {
namespace bind = ::kelvane::python::bind;
}
