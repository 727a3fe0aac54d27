#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

// A worker's queue of owned jobs, ordered as the message spool orders its
// messages: a priority job overtakes every waiting normal job but never
// another priority job. Jobs still queued when the spool goes are destroyed
// with it. Like the message spool it does no signalling.
template <class TJob>
class TJobSpool {
 public:
  struct TEntry {
    std::uint32_t MsgID = 0;
    TJob Job;
    bool Priority = false;
  };

  TJobSpool() = default;
  TJobSpool(const TJobSpool&) = delete;
  TJobSpool& operator=(const TJobSpool&) = delete;

  void Post(std::uint32_t MsgID, TJob Job, bool Priority) {
    std::lock_guard<std::mutex> G(FCs);
    // Priority jobs go in front of the first normal one (at the tail when
    // none waits); normal jobs at the tail.
    auto It = FJobs.insert(Priority ? FNormal : FJobs.end(), TEntry{MsgID, std::move(Job), Priority});
    if (!Priority && FNormal == FJobs.end()) FNormal = It;
  }

  // Removes and answers the first job whose id lies in [Min, Max]; any job
  // when a bound is 0.
  std::optional<TEntry> Take(std::uint32_t Min, std::uint32_t Max) {
    std::lock_guard<std::mutex> G(FCs);
    const bool Filtered = Min != 0 && Max != 0;
    for (auto It = FJobs.begin(); It != FJobs.end(); ++It)
      if (!Filtered || (It->MsgID >= Min && It->MsgID <= Max)) return Unlink(It);
    return std::nullopt;
  }

  // Removes every job Drop answers true for; they are destroyed after the
  // spool's lock is released. Answers how many went.
  template <class F>
  std::size_t RemoveIf(F&& Drop) {
    std::list<TEntry> Gone;
    {
      std::lock_guard<std::mutex> G(FCs);
      for (auto It = FJobs.begin(); It != FJobs.end();) {
        auto Next = std::next(It);
        if (Drop(static_cast<const TEntry&>(*It))) {
          if (It == FNormal) FNormal = Next;
          Gone.splice(Gone.end(), FJobs, It);
        }
        It = Next;
      }
    }
    return Gone.size();
  }

  int Count() const {
    std::lock_guard<std::mutex> G(FCs);
    return static_cast<int>(FJobs.size());
  }

 private:
  TEntry Unlink(typename std::list<TEntry>::iterator It) {
    if (It == FNormal) FNormal = std::next(It);
    TEntry E = std::move(*It);
    FJobs.erase(It);
    return E;
  }

  mutable std::mutex FCs;
  std::list<TEntry> FJobs;
  // The first normal job; end() when none waits.
  typename std::list<TEntry>::iterator FNormal = FJobs.end();
};
