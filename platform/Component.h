#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csDestroying = 1u << 2,
};

// A component: an owner destroys what it owns in reverse order of creation;
// other components can ask to hear when it goes away.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

  std::uint32_t GetComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsReading() const { return (FComponentState & csReading) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }

  // Stored settings are about to be applied: sets loading (and reading).
  // Loaded() ends loading; EndReading() ends reading.
  void BeginLoading(bool AlsoReading = true);
  void EndReading();
  // After-loading hook: clears the loading flag. Overrides call it first.
  virtual void Loaded();

  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int Index) const { return FComponents.at(Index); }
  TComponent* FindComponent(const std::string& Name) const;

  // AComponent will be told through Notification(this, opRemove) when this
  // component goes away, and vice versa.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Sets the destroying flag; owned components too.
  void Destroying();
  // Destroys the owned components, newest first. Derived destructors that
  // still need their own state while the owned ones go call it themselves.
  void DestroyComponents();

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  // Worker threads ask IsDestroying while the main thread tears down.
  std::atomic<std::uint32_t> FComponentState{0};
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};
