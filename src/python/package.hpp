#pragma once
// The package tree of the extension module (the table is package.cpp's).
#include "python/bind/module.hpp"

namespace kelvane::python {

// Builds the whole package tree under the root module, in start-up order.
void build_package(bind::Module& root);

}  // namespace kelvane::python
