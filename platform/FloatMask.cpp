#include "platform/FloatMask.h"

#include <cfenv>

namespace platform {

void MaskFloatExceptions() {
#if defined(__GLIBC__) && defined(FE_INVALID)
  // glibc traps only what feenableexcept turned on; turning these off masks them.
  int Masked = FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT;
#ifdef __FE_DENORM
  Masked |= __FE_DENORM;
#endif
  fedisableexcept(Masked);
#endif
}

}  // namespace platform
