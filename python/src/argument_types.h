#pragma once
// Arguments that a call takes as any Python object and converts and checks itself (so that its
// messages are the library's), shown in help() and the signatures under the Python type a caller
// passes: "x: numpy.ndarray", "fs: float", "features: trivox.Features".

#include <pybind11/pybind11.h>

namespace trivox::python {

namespace py = pybind11;

// An argument held as it was passed; Tag::kName is its type in the signatures.
template <typename Tag>
struct LooseArgument {
  py::object value;
  py::handle ptr() const { return value; }
};

struct ArrayTag {
  static constexpr auto kName = py::detail::const_name("numpy.ndarray");
};
struct RateTag {
  static constexpr auto kName = py::detail::const_name("float");
};
struct RecordTag {
  static constexpr auto kName = py::detail::const_name("trivox.Features");
};
struct NoiseStateTag {
  static constexpr auto kName = py::detail::const_name("Optional[tuple[int, int, int, int]]");
};

struct WholeTag {
  static constexpr auto kName = py::detail::const_name("int");
};
struct RealTag {
  static constexpr auto kName = py::detail::const_name("float");
};

using ArrayArgument = LooseArgument<ArrayTag>;            // a signal or a stream
using RateArgument = LooseArgument<RateTag>;              // a whole number of Hz
using RecordArgument = LooseArgument<RecordTag>;          // checked by Record()
using NoiseStateArgument = LooseArgument<NoiseStateTag>;  // checked by NoiseStateFromPython
using WholeArgument = LooseArgument<WholeTag>;            // a count: WholeNumber()
using RealArgument = LooseArgument<RealTag>;              // a quantity: RealNumber()

}  // namespace trivox::python

namespace pybind11::detail {

template <typename Tag>
struct type_caster<trivox::python::LooseArgument<Tag>> {
  PYBIND11_TYPE_CASTER(trivox::python::LooseArgument<Tag>, Tag::kName);

  bool load(handle source, bool /*convert*/) {
    value.value = reinterpret_borrow<object>(source);
    return true;
  }

  static handle cast(const trivox::python::LooseArgument<Tag>& source, return_value_policy,
                     handle) {
    return source.value.inc_ref();
  }
};

}  // namespace pybind11::detail
