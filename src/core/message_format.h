#pragma once
// The one formatter of the library's messages: printf-style formatting into a string, for the
// one-line messages of trivox::Error and of the checks that return their problem as text.

#include <cstdarg>
#include <string>

namespace trivox::detail {

// The formatted text; a message longer than 511 bytes is cut there.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for the arguments of a caller's own variadic function.
std::string FormatList(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace trivox::detail
