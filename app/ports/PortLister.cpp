/*
 * Builds the port list for the operator from the facts known of each device. Entries makes one
 * entry for each device path, described by Describe, and one for each stable name, pointing to its
 * device. The two groups are sorted apart with NaturalLess, stripped of repeated paths and joined,
 * devices first. DisplayText then makes one line of an entry. Nothing is kept between calls.
 */
#include "app/ports/PortLister.h"

#include <algorithm>
#include <cctype>

namespace ports {

namespace {

// Empty parts are skipped along with their separator, so a device with a serial but no
// manufacturer shows just the serial.
std::string Joined(const std::vector<std::string>& Parts, const char* Separator) {
  std::string Text;
  for (const std::string& P : Parts) {
    if (P.empty()) continue;
    if (!Text.empty()) Text += Separator;
    Text += P;
  }
  return Text;
}

}  // namespace

bool TPortLister::NaturalLess(const std::string& A, const std::string& B) {
  std::size_t I = 0, J = 0;
  const auto Digit = [](char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; };
  while (I < A.size() && J < B.size()) {
    // Two runs of digits meeting at the same place are compared as whole numbers; any other pair
    // of characters is compared by itself.
    if (Digit(A[I]) && Digit(B[J])) {
      std::size_t EndA = I, EndB = J;
      while (EndA < A.size() && Digit(A[EndA])) ++EndA;
      while (EndB < B.size() && Digit(B[EndB])) ++EndB;
      // Leading zeros aside, the longer run is the larger number.
      std::size_t ZA = I, ZB = J;
      while (ZA + 1 < EndA && A[ZA] == '0') ++ZA;
      while (ZB + 1 < EndB && B[ZB] == '0') ++ZB;
      // Lengths and then digits are compared as text, without converting, so a run of any length
      // cannot overflow. For ttyS2 and ttyS10 the lengths 1 and 2 decide; 007 and 7 count as equal
      // and the comparison goes on behind them.
      if (EndA - ZA != EndB - ZB) return EndA - ZA < EndB - ZB;
      const int C = A.compare(ZA, EndA - ZA, B, ZB, EndB - ZB);
      if (C != 0) return C < 0;
      I = EndA;
      J = EndB;
      continue;
    }
    if (A[I] != B[J]) return A[I] < B[J];
    ++I;
    ++J;
  }
  // One of the names is used up here, and the one with less left comes first: "ttyS" before
  // "ttyS1". Equal remainders give false both ways, as std::sort requires.
  return A.size() - I < B.size() - J;
}

std::string TPortLister::Describe(const TPortFacts& D, TLanguage Language) {
  const bool En = Language == TLanguage::English;
  if (D.Bus == "usb") {
    const std::string Product = !D.Product.empty() ? D.Product : En ? "USB adapter" : "USB-адаптер";
    const std::string Details = Joined({D.Manufacturer, D.Serial}, ", ");
    return Details.empty() ? Product : Product + " (" + Details + ")";
  }
  // Only for these built-in kinds does UartFound matter: the kernel may list a port with no
  // hardware behind it, and the text says so.
  if (D.Bus == "pnp" || D.Bus == "platform" || D.Bus == "acpi" || D.Bus == "serial-base") {
    if (En) return D.UartFound ? "built-in port" : "built-in port, no UART found";
    return D.UartFound ? "встроенный порт" : "встроенный порт, UART не найден";
  }
  if (D.Bus == "pci") {
    const std::string Card = En ? "PCI card" : "плата PCI";
    return D.Driver.empty() ? Card : Card + ", " + D.Driver;
  }
  if (D.Bus == "bluetooth") return "Bluetooth";
  // For an unknown bus the driver's name is all there is; when that is empty too, DisplayText
  // shows the bare path.
  return D.Driver;
}

std::vector<TPortEntry> TPortLister::Entries(const std::vector<TPortFacts>& Devices, TLanguage Language) {
  std::vector<TPortEntry> Plain, Stable;
  for (const TPortFacts& D : Devices) {
    Plain.push_back({D.Path, Describe(D, Language), D.Path});
    for (const std::string& Name : D.StableNames) Stable.push_back({Name, "→ " + D.Path, D.Path});
  }
  const auto Less = [](const TPortEntry& A, const TPortEntry& B) { return NaturalLess(A.Path, B.Path); };
  const auto Same = [](const TPortEntry& A, const TPortEntry& B) { return A.Path == B.Path; };
  // Sorting first brings equal paths together, which std::unique needs, since it drops only
  // neighbouring repeats.
  for (auto* List : {&Plain, &Stable}) {
    std::sort(List->begin(), List->end(), Less);
    List->erase(std::unique(List->begin(), List->end(), Same), List->end());
  }
  Plain.insert(Plain.end(), Stable.begin(), Stable.end());
  return Plain;
}

std::string TPortLister::DisplayText(const TPortEntry& E) {
  return E.Description.empty() ? E.Path : E.Path + " — " + E.Description;
}

}  // namespace ports
