#pragma once

// The simulator's link to its port, claimed for the simulator's life so that a
// second simulator on the same path is refused instead of taking it over.
//
// The claim is a record lock on "<link>.lock", held while the simulator runs:
// the kernel drops it when the process ends however it ends, so a link whose
// simulator is gone is free to take, and the kernel names the holder's PID to
// a simulator that is refused. Two simulators starting at once cannot both
// win, as only one gets the lock.

#include <sys/types.h>

#include <string>

namespace sim {

class TLinkClaim {
 public:
  TLinkClaim() = default;
  ~TLinkClaim();
  TLinkClaim(const TLinkClaim&) = delete;
  TLinkClaim& operator=(const TLinkClaim&) = delete;

  // Takes the lock beside Link. False with Error set when another simulator
  // holds it (Error names its PID) or the lock file cannot be used.
  bool Claim(const std::string& Link, std::string& Error);

  // Points the claimed link at Target, replacing a stale link but never a file
  // that is not a link. Replaced tells whether a stale link was there.
  bool Point(const std::string& Target, bool& Replaced, std::string& Error);

  // Removes the link if it still points at Target; a link someone else put
  // there meanwhile is left alone. The lock goes with the claim.
  void Release(const std::string& Target);

 private:
  std::string FLink, FLock;
  int FFd = -1;
};

}  // namespace sim
