#pragma once

// Common root of everything that can be a sender of an event or be tested
// for an interface with dynamic_cast.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};
