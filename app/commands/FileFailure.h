#pragma once

#include <string>

namespace app {

// Why the system refused a file, in the windows' language: "нет доступа",
// "это папка", ... for the usual error numbers, the number itself otherwise.
std::string FileFailureRussian(int Error);

// Writes Text as the whole of the file Path (created or truncated); answers 0,
// or the error number of what failed.
int WriteWholeFile(const std::string& Path, const std::string& Text);

}  // namespace app
