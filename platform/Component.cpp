/*
 * Links components into an ownership tree and a two-way list of free notifications. Construction
 * enters a component in its owner's list; destruction marks the whole subtree, tells the
 * registered components, deletes the children and only then leaves the owner. Both kinds of link
 * are raw pointers, so each side must be cleared before the other is freed.
 */
#include "platform/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->Insert(this);
}

TComponent::~TComponent() {
  Destroying();
  // Everyone who asked hears of our end; copy since handlers may unregister.
  while (!FFreeNotifies.empty()) {
    TComponent* C = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Clears the reverse link before the handler runs, so C keeps no pointer to this object even
    // if its override skips the base version.
    C->RemoveNotification(this);
    C->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) FOwner->Remove(this);
}

void TComponent::BeginLoading(bool AlsoReading) {
  FComponentState |= csLoading;
  if (AlsoReading) FComponentState |= csReading;
}

void TComponent::EndReading() { FComponentState &= ~static_cast<std::uint32_t>(csReading); }

void TComponent::Loaded() { FComponentState &= ~static_cast<std::uint32_t>(csLoading); }

TComponent* TComponent::FindComponent(const std::string& Name) const {
  for (TComponent* C : FComponents)
    if (C->FName == Name) return C;
  return nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Each side is checked on its own, so repeated calls leave one entry and one notice.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& Theirs = AComponent->FFreeNotifies;
  if (std::find(Theirs.begin(), Theirs.end(), this) == Theirs.end()) Theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                      FFreeNotifies.end());
}

void TComponent::Destroying() {
  // A marked component is skipped with its subtree; a child inserted afterwards stays unmarked.
  if (IsDestroying()) return;
  FComponentState |= csDestroying;
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    delete C;  // unlinks itself through Remove
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) RemoveNotification(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  // Runs inside AComponent's base constructor: its derived part does not exist yet.
  Notification(AComponent, opInsert);
}

void TComponent::Remove(TComponent* AComponent) {
  auto It = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (It == FComponents.end()) return;
  FComponents.erase(It);
  AComponent->FOwner = nullptr;
  // An owner that also registered through FreeNotification hears opRemove twice, first from the
  // destructor's loop and then here.
  Notification(AComponent, opRemove);
}
