#pragma once

// The program's identity and its built-in images.
namespace app {

inline constexpr const char* Title = "Tarnvik";

// Names the application "Tarnvik" and makes its images available.
void SetUpApplication();

}  // namespace app
