/*
 * Answers the thread, processor, clock, error-text and locale questions through Linux and glibc
 * calls; the functions share no state and need no order of calls.
 */
#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/System.h"

namespace platform {

std::int64_t CurrentThreadId() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

int UsableProcessorCount() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    int N = 0;
    for (int I = 0; I < 32; ++I)
      if (CPU_ISSET(I, &Set)) ++N;
    if (N > 0) return N;
  }
  long N = sysconf(_SC_NPROCESSORS_ONLN);
  return N > 0 ? static_cast<int>(N) : 1;
}

long UtcOffsetAt(std::time_t Secs) {
  tm Local;
  localtime_r(&Secs, &Local);
  return Local.tm_gmtoff;
}

// Linux applies PRIO_PROCESS with a thread id to that one thread, and a lower nice value means a
// higher priority; a refusal is dropped silently.
void RaiseThreadPriority(std::int64_t ThreadId) {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId), -2);
}

const char* ErrorDescription(int Code) { return strerrordesc_np(Code); }

std::vector<std::string> LocalShortMonthNames() {
  locale_t Loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (Loc == static_cast<locale_t>(0)) return {};
  std::vector<std::string> Names;
  for (int I = 0; I < 12; ++I) {
    const char* Name = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + I), Loc);
    Names.push_back(Name != nullptr ? Name : "");
  }
  // The names belong to the locale object, so it is freed only after all twelve are copied.
  freelocale(Loc);
  return Names;
}

}  // namespace platform
