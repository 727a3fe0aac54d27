/*
 * Keeps the two ends of the link between queue items and their processor in step, so that either
 * may be destroyed first, and supplies conversions that return their input. Links are made through
 * the item's SetScaleProcessor, which leaves the old list before joining the new one; AddQueueItem
 * alone does not set the item's pointer.
 */
#include "tags/ScaleProcessor.h"

#include <algorithm>

#include "platform/Exception.h"

TScaleQueueItem::~TScaleQueueItem() { SetScaleProcessor(nullptr); }

void TScaleQueueItem::SetScaleProcessor(TScaleProcessor* Value) {
  if (Value == FScaleProcessor) return;
  if (FScaleProcessor != nullptr) FScaleProcessor->DelQueueItem(this);
  FScaleProcessor = Value;
  if (Value != nullptr) Value->AddQueueItem(this);
}

TScaleProcessor::TScaleProcessor(TComponent* AOwner) : TComponent(AOwner) {}

TScaleProcessor::~TScaleProcessor() {
  // Cleared directly, because SetScaleProcessor would call DelQueueItem and change the list during
  // this loop.
  for (TScaleQueueItem* Item : FQueueItems) Item->FScaleProcessor = nullptr;
  FQueueItems.clear();
}

double TScaleProcessor::SetInGetOut(TComponent*, double Input) { return Input; }

double TScaleProcessor::SetOutGetIn(TComponent*, double Output) { return Output; }

void TScaleProcessor::AddQueueItem(TObject* item) {
  auto* Item = dynamic_cast<TScaleQueueItem*>(item);
  if (Item == nullptr) throw Exception("Invalid type!");
  // An item is listed once at most, so one removal is enough.
  if (std::find(FQueueItems.begin(), FQueueItems.end(), Item) != FQueueItems.end()) return;
  FQueueItems.push_back(Item);
}

void TScaleProcessor::DelQueueItem(TObject* item) {
  auto It = std::find(FQueueItems.begin(), FQueueItems.end(), item);
  if (It == FQueueItems.end()) return;
  *It = FQueueItems.back();
  FQueueItems.pop_back();
}

double TScaleProcessor::GetPropriedade(int index) const {
  if (index < 0 || index > 7) throw Exception("Out of bounds!");
  return FProperts[static_cast<std::size_t>(index)];
}

void TScaleProcessor::SetPropriedade(int index, double Value) {
  if (index < 0 || index > 7) throw Exception("Out of bounds!");
  FProperts[static_cast<std::size_t>(index)] = Value;
}
