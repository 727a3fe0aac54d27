/*
 * Enables traps for invalid operations, overflow and division by zero, calls the masking function,
 * and checks that of these only the division trap survives.
 */
#include <gtest/gtest.h>

#include <cfenv>

#include "platform/FloatMask.h"

TEST(FloatMask, MasksEverythingButDivisionByZero) {
  const int Before = fegetexcept();
  feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  platform::MaskFloatExceptions();
  const int Trapped = fegetexcept();
  // The earlier trap setting is restored before the expectations run, so it survives a failing
  // one.
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(Before);
  EXPECT_EQ(Trapped & (FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT), 0);
  EXPECT_NE(Trapped & FE_DIVBYZERO, 0);  // keeps its setting
}
