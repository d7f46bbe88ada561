/*
 * Sets the macros Python.h and the NumPy header read before including them, so units share one API
 * table.
 */
#pragma once
// Precompiled for every binding translation unit.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#ifndef NO_IMPORT_ARRAY
#define NO_IMPORT_ARRAY
#endif
#define PY_ARRAY_UNIQUE_SYMBOL KELVANE_ARRAY_API
#include <numpy/arrayobject.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>
