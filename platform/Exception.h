#pragma once

#include <stdexcept>
#include <string>

// The one exception class of the program; what() is exactly the message text.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
};
