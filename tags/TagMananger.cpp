/*
 * Holds the registered tags as bare pointers and compares a newcomer's identity with those already
 * listed before it joins. A tag must leave through RemoveTag before it is freed, because later
 * AddTag calls read every listed tag.
 */
#include "tags/TagMananger.h"

#include <algorithm>
#include <exception>

#include "platform/Exception.h"
#include "tags/PLCTag.h"

TTagMananger::~TTagMananger() noexcept(false) {
  // Throwing while another exception unwinds the stack would end the program, so the check is
  // skipped then.
  if (!ftags.empty() && std::uncaught_exceptions() == 0)
    throw Exception("The tag manager cannot be destroyed while it's in use!");
}

TTagMananger& TTagMananger::Global() {
  static TTagMananger* Manager = new TTagMananger;
  return *Manager;
}

void TTagMananger::AddTag(TPLCTag* Tag) {
  if (Tag == nullptr || IsRegistered(Tag)) return;
  for (TPLCTag* Other : ftags) {
    if (Other->GetTagGUID() != Tag->GetTagGUID()) continue;
    auto* Managed = dynamic_cast<IManagedTagInterface*>(Tag);
    if (Managed == nullptr) throw Exception("Cannot rebuild the tag identification (TagID).");
    Managed->RegenerateTagGUID();
  }
  // Reached only if no exception was raised, so a refused tag is not listed.
  ftags.push_back(Tag);
}

void TTagMananger::RemoveTag(TPLCTag* Tag) {
  auto It = std::find(ftags.begin(), ftags.end(), Tag);
  if (It == ftags.end()) return;
  *It = ftags.back();
  ftags.pop_back();
}

bool TTagMananger::IsRegistered(const TPLCTag* Tag) const {
  return std::find(ftags.begin(), ftags.end(), Tag) != ftags.end();
}
