#pragma once

namespace platform {

// Masks the calling thread's floating-point exceptions for invalid
// operation, denormal, overflow, underflow and precision; division by zero
// keeps its setting. The mask stays in force afterwards.
void MaskFloatExceptions();

}  // namespace platform
