#pragma once
// The one rule for numbers written as text, in every option and environment variable of the
// programs: the number is the whole text, with no spaces around it, in plain decimal. A count is
// digits only ("4"; not "+4", " 4", "4 " or "0x4"); a quantity is an optional sign, digits with
// an optional decimal point and an optional exponent ("80", "-0.5", "2.5e3", ".5"), or inf,
// infinity or nan in any case, which the range checks then refuse where they do not belong.

#include <optional>
#include <string_view>

namespace trivox {

// A count of at most 18 digits, or nothing for any other text.
std::optional<long long> ParseCountText(std::string_view text);

// A quantity, the double nearest to the decimal number, or nothing for any other text (and for a
// number beyond the range of a double, or so small that it is not a normal double).
std::optional<double> ParseQuantityText(std::string_view text);

}  // namespace trivox
