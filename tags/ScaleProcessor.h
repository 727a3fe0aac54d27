#pragma once

#include <array>
#include <vector>

#include "platform/Component.h"

class TScaleProcessor;

// An entry of a scale queue: refers to a processor, which keeps a list of the
// entries that refer to it and clears their reference when it goes away.
class TScaleQueueItem : public TObject {
 public:
  TScaleQueueItem() = default;
  ~TScaleQueueItem() override;
  TScaleQueueItem(const TScaleQueueItem&) = delete;
  TScaleQueueItem& operator=(const TScaleQueueItem&) = delete;

  TScaleProcessor* GetScaleProcessor() const { return FScaleProcessor; }
  void SetScaleProcessor(TScaleProcessor* Value);

 private:
  friend class TScaleProcessor;
  TScaleProcessor* FScaleProcessor = nullptr;
};

// Converts between a device's raw number and the value the program shows.
// The base converts nothing; scaling subclasses keep their parameters in
// Propriedade.
class TScaleProcessor : public TComponent {
 public:
  explicit TScaleProcessor(TComponent* AOwner);
  ~TScaleProcessor() override;

  // Raw to engineering value.
  virtual double SetInGetOut(TComponent* Sender, double Input);
  // Engineering to raw value.
  virtual double SetOutGetIn(TComponent* Sender, double Output);

  // Raises "Invalid type!" for anything but a scale queue item.
  void AddQueueItem(TObject* item);
  void DelQueueItem(TObject* item);
  int GetQueueItemCount() const { return static_cast<int>(FQueueItems.size()); }

  double GetInput() const { return FValueIn; }
  void SetInput(double Value) { FValueIn = Value; }
  double GetOutput() { return SetInGetOut(this, FValueIn); }
  void SetOutput(double Value) { FValueIn = SetOutGetIn(this, Value); }
  // Index 0..7, else "Out of bounds!".
  double GetPropriedade(int index) const;
  void SetPropriedade(int index, double Value);

 protected:
  double FValueIn = 0;
  std::vector<TScaleQueueItem*> FQueueItems;
  std::array<double, 8> FProperts{};
};
