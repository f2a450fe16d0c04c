// printf-style formatting of the library's messages.

#include "core/message_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace trivox::detail {

std::string FormatList(const char* format, va_list args) {
  char buffer[512];
  // The size passed includes the terminating zero, hence at most 511 characters. The call consumes
  // args, so a caller may only va_end it afterwards.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  return buffer;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

}  // namespace trivox::detail
