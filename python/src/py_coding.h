#pragma once
// The coded features of the Python module: encode and decode between trivox.Features and the
// fields of trivox.CodedFeatures, and compact folders read and written. Call with the GIL held.

#include <pybind11/pybind11.h>

namespace trivox::python {

// Registers _encode, _decode, _load_compact and _save_compact in the module.
void DefineCoding(pybind11::module_& m);

}  // namespace trivox::python
