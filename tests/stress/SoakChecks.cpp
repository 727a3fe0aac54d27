/*
 * Samples the process's own memory and descriptors, and keeps the set of values a parameter may
 * hold. The samples keep no state, so growth shows only when a caller compares two. In the model a
 * good read is tested against the set before it replaces it, so calls must follow the order of the
 * requests.
 */
#include "tests/stress/SoakChecks.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif

#ifdef SOAK_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

namespace soak {

namespace {

// A few failed writes in a row leave several candidates; a long run of them
// is bounded so that the model stays small.
constexpr std::size_t PossibleLimit = 64;

std::int64_t RssKb() {
  std::ifstream In("/proc/self/status");
  std::string Line;
  // stoll skips the blanks after the six-character label and stops at the unit: "VmRSS:  5120 kB"
  // gives 5120.
  while (std::getline(In, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::stoll(Line.substr(6));
  return -1;
}

int OpenFds() {
  DIR* D = opendir("/proc/self/fd");
  if (D == nullptr) return -1;
  int N = 0;
  while (const dirent* E = readdir(D))
    if (E->d_name[0] != '.') ++N;
  closedir(D);
  return N - 1;  // the directory's own descriptor
}

std::int64_t HeapBytes() {
#ifdef SOAK_SANITIZED
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<std::int64_t>(mallinfo2().uordblks);
#endif
}

}  // namespace

TResources SampleResources() { return {RssKb(), HeapBytes(), OpenFds()}; }

bool Sanitized() {
#ifdef SOAK_SANITIZED
  return true;
#else
  return false;
#endif
}

void TParamModel::Written(double Value, bool Good) {
  if (Good) {
    FKnown = true;
    FPossible.assign(1, Value);
  } else if (FKnown) {
    // After a good write of 5 and a failed one of 7 the set is {5, 7}; repeating the 7 adds
    // nothing.
    if (std::find(FPossible.begin(), FPossible.end(), Value) == FPossible.end()) FPossible.push_back(Value);
    // The 65th distinct value makes the parameter unknown, so the next good read passes whatever
    // it is.
    if (FPossible.size() > PossibleLimit) FKnown = false;
  }
}

bool TParamModel::ReadGood(double Value) {
  const bool Plausible = !FKnown || std::find(FPossible.begin(), FPossible.end(), Value) != FPossible.end();
  // Even an implausible value is adopted, so one mismatch is not reported again by later reads.
  FKnown = true;
  FPossible.assign(1, Value);
  return Plausible;
}

std::string TParamModel::Describe() const {
  if (!FKnown) return "anything";
  std::ostringstream S;
  for (std::size_t I = 0; I < FPossible.size(); ++I) S << (I ? " or " : "") << FPossible[I];
  return S.str();
}

}  // namespace soak
