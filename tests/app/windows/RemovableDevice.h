#pragma once

#include <memory>
#include <string>
#include <thread>

#include "tests/common/PtyPair.h"

// A serial device that can be unplugged and plugged back in: a stable path
// (a symbolic link) to the slave of a pseudo-terminal whose master relays
// bytes to and from a far end (the simulator's port). Unplugging closes the
// master, so whoever holds the slave sees the line hang up; plugging in makes
// a new pair and re-points the link, as a returning adapter gets its old name.
class TRemovableDevice {
 public:
  TRemovableDevice(std::string Link, const std::string& FarEnd);
  ~TRemovableDevice();
  TRemovableDevice(const TRemovableDevice&) = delete;
  TRemovableDevice& operator=(const TRemovableDevice&) = delete;

  const std::string& Path() const { return FLink; }
  bool Present() const { return FPair != nullptr; }
  // False when the far end or a new pair could not be had.
  bool PlugIn();
  void Unplug();

 private:
  static void Relay(int Master, int Far, int Wake);

  std::string FLink;
  int FFar = -1;
  int FWake[2] = {-1, -1};
  std::unique_ptr<testsupport::TPtyPair> FPair;
  std::thread FRelay;
};
