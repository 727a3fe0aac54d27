/*
 * Matches the path against the folder's links by comparing the targets both resolve to, and takes
 * the first that agrees.
 */
#include "app/ports/StableName.h"

#include <filesystem>
#include <system_error>

namespace ports {

std::string StableNameOf(const std::string& Path, const std::string& Folder) {
  std::error_code Ec;
  const auto Device = std::filesystem::canonical(Path, Ec);
  if (Ec) return {};
  if (std::filesystem::path(Path).parent_path() == Folder) return Path;
  for (std::filesystem::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    // A separate error code, so that a broken link is skipped without ending the loop.
    std::error_code E2;
    if (std::filesystem::canonical(It->path(), E2) == Device && !E2) return It->path().string();
  }
  return {};
}

}  // namespace ports
