#pragma once

#include <vector>

class TPLCTag;

using TManagedTags = std::vector<TPLCTag*>;

// Keeps tag identities (TagGUID) unique among the registered tags. The tags
// are not owned.
class TTagMananger {
 public:
  TTagMananger() = default;
  // Raises "The tag manager cannot be destroyed while it's in use!" while
  // tags are registered.
  ~TTagMananger() noexcept(false);
  TTagMananger(const TTagMananger&) = delete;
  TTagMananger& operator=(const TTagMananger&) = delete;

  // The process-wide manager, created before any tag. It is never destroyed:
  // tags held by static objects may still leave it while the process ends.
  static TTagMananger& Global();

  // A newcomer whose TagGUID is taken gets a new one; the tag registered
  // first keeps its identity.
  void AddTag(TPLCTag* Tag);
  void RemoveTag(TPLCTag* Tag);
  bool IsRegistered(const TPLCTag* Tag) const;
  int GetCount() const { return static_cast<int>(ftags.size()); }

 private:
  TManagedTags ftags;
};
