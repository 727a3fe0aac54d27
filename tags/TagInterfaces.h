#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/ProtocolTypes.h"
#include "protocol/ScanableTagInterface.h"
#include "threads/ThreadUtils.h"

class TTag;

// IScanableTagInterface, what a protocol driver uses on the tags it scans,
// lives in the driver's own layer (protocol/ScanableTagInterface.h).

// What a listener of a tag implements (an on-screen control, for example).
class IHMITagInterface {
 public:
  static constexpr const char* IID = "{4301B240-79D9-41F9-A814-68CFEFD032B8}";
  virtual ~IHMITagInterface() = default;

  virtual void HandleReadSuccess() = 0;
  virtual void HandleReadFailure() = 0;
  virtual void HandleWriteSuccess() = 0;
  // Also called when a value was refused as out of bounds.
  virtual void HandleWriteFailure() = 0;
  virtual void HandleValueChange(TTag* Tag) = 0;
  virtual void HandleTagDestroying(TTag* Tag) = 0;
};

// A tag whose identity the tag manager can renew.
class IManagedTagInterface {
 public:
  static constexpr const char* IID = "{5CC728FD-B75F-475E-BDE7-07A862B6B2B6}";
  virtual ~IManagedTagInterface() = default;

  virtual void RegenerateTagGUID() = 0;
};

namespace tags {
// A loosely typed value as screens and files exchange it: nothing, a Boolean,
// an integer, a floating-point number or a string.
using TVariant = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
}  // namespace tags

class ITagInterface {
 public:
  static constexpr const char* IID = "{188FEF6D-036D-4B01-A854-421973AA7D58}";
  virtual ~ITagInterface() = default;

  virtual std::string FormatValueText(const std::string& Prefix, const std::string& Suffix,
                                      const std::string& Format) const = 0;
  virtual tags::TVariant ReadVariantValue() const = 0;
  virtual void WriteVariantValue(const tags::TVariant& Value) = 0;
  virtual bool AcceptsVariantValue(const tags::TVariant& Value) const = 0;
  virtual TDateTime ReadValueTimestamp() const = 0;
};

class ITagNumeric : public ITagInterface {
 public:
  static constexpr const char* IID = "{F15D0CCC-7C97-4611-A7F4-AD1BEAFA2C96}";

  virtual double GetValue() const = 0;
  virtual void SetValue(double Value) = 0;
  virtual double GetValueRaw() const = 0;
  virtual void SetValueRaw(double Value) = 0;
};
