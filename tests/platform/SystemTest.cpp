#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/System.h"

namespace {

// Messages name the system's error in the same words on every system: the
// network line's codes too, which the C runtime of Windows does not know.
TEST(System, ErrorsReadTheSameOnEverySystem) {
  const struct {
    int Code;
    const char* Text;
  } Cases[] = {
      {ENOENT, "No such file or directory"},   {EBUSY, "Device or resource busy"},
      {ECONNREFUSED, "Connection refused"},    {ECONNRESET, "Connection reset by peer"},
      {ETIMEDOUT, "Connection timed out"},     {EHOSTUNREACH, "No route to host"},
      {ENETUNREACH, "Network is unreachable"}, {ENOTCONN, "Transport endpoint is not connected"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    const char* Text = platform::ErrorDescription(C.Code);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::string(Text), C.Text);
  }
  EXPECT_EQ(platform::ErrorDescription(100000), nullptr);
}

}  // namespace
