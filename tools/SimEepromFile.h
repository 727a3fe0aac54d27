#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The controller's permanent memory kept in a text file between runs: a
// header line, then "ADDRESS VALUE" for each of the registers 0..48 (a '#'
// starts a comment), so that it can be read and edited by hand.
class TEepromFile {
 public:
  explicit TEepromFile(std::string Path) : FPath(std::move(Path)) {}
  const std::string& Path() const { return FPath; }

  // The registers the file holds, or none when there is no file yet.
  // Anything else that is wrong throws std::runtime_error naming the file
  // (and the line).
  std::optional<std::vector<std::uint16_t>> Load() const;
  // Replaces the file whole through a temporary beside it, so that a crash
  // leaves the old file or the new one, never half of either. Empty on
  // success, else why it failed (the old file is then as it was).
  std::string Save(const std::vector<std::uint16_t>& Values) const;
  // Why a Save could not create the file, or empty; checked at start so
  // that a wrong path fails before the first store does.
  std::string CheckWritable() const;

 private:
  std::string FPath;
};

}  // namespace sim
