/*
 * Checks how TPortLister turns raw port facts into the list an operator chooses from. Facts go
 * through Entries, which orders them, merges repeats and adds stable names; DisplayText then makes
 * one line of an entry. NaturalLess, the ordering of names, is also tested by itself.
 */
#include <gtest/gtest.h>

#include "app/ports/PortLister.h"

using ports::TPortEntry;
using ports::TPortFacts;
using ports::TPortLister;

namespace {

// The driver is filled in for each USB port, yet no expected USB text contains it; only the PCI
// text shows its driver.
TPortFacts Usb(std::string Path, std::string Product, std::string Maker, std::string Serial,
               std::vector<std::string> Stable = {}) {
  TPortFacts F;
  F.Path = std::move(Path);
  F.Bus = "usb";
  F.Product = std::move(Product);
  F.Manufacturer = std::move(Maker);
  F.Serial = std::move(Serial);
  F.Driver = "ftdi_sio";
  F.StableNames = std::move(Stable);
  return F;
}

TPortFacts BuiltIn(std::string Path, bool Uart) {
  TPortFacts F;
  F.Path = std::move(Path);
  F.Bus = "pnp";
  F.Driver = "serial";
  F.UartFound = Uart;
  return F;
}

}  // namespace

// What the operator reads for each kind of port.
TEST(PortListerTest, DescribesEachKindOfPort) {
  struct TCase {
    TPortFacts Facts;
    const char* Text;
  };
  TPortFacts Pci;
  Pci.Path = "/dev/ttyS4";
  Pci.Bus = "pci";
  Pci.Driver = "exar_serial";
  TPortFacts Unknown;
  Unknown.Path = "/dev/ttyX0";
  // Empty facts drop out of the text: without a serial number only the maker stays in the
  // brackets, and without any USB strings a general adapter label is used. A port with no known
  // bus shows its bare path.
  const TCase Cases[] = {
      {Usb("/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A5069RR4"),
       "/dev/ttyUSB0 — FT232R USB UART (FTDI, A5069RR4)"},
      {Usb("/dev/ttyUSB1", "USB-Serial Controller", "Prolific", ""),
       "/dev/ttyUSB1 — USB-Serial Controller (Prolific)"},
      {Usb("/dev/ttyACM0", "", "", ""), "/dev/ttyACM0 — USB-адаптер"},
      {BuiltIn("/dev/ttyS0", true), "/dev/ttyS0 — встроенный порт"},
      {BuiltIn("/dev/ttyS1", false), "/dev/ttyS1 — встроенный порт, UART не найден"},
      {Pci, "/dev/ttyS4 — плата PCI, exar_serial"},
      {Unknown, "/dev/ttyX0"},
  };
  for (const TCase& C : Cases) {
    const auto Entries = TPortLister::Entries({C.Facts});
    // Stops the test here on a wrong count, since the next lines index the first entry.
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(TPortLister::DisplayText(Entries[0]), C.Text);
    EXPECT_EQ(Entries[0].Path, C.Facts.Path);
  }
}

// Device paths in natural order, then the stable names, which lead to their
// device; each entry's path is the bare name that goes into the port.
TEST(PortListerTest, ListsPathsNaturallyThenStableNames) {
  // The input is out of order and holds ttyS2 twice; the expected list has it once, ahead of
  // ttyS10.
  const auto Entries = TPortLister::Entries({
      BuiltIn("/dev/ttyS10", true),
      Usb("/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A5069RR4",
          {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5069RR4-if00-port0"}),
      BuiltIn("/dev/ttyS2", true),
      BuiltIn("/dev/ttyS2", true),
  });
  std::vector<std::string> Paths, Devices;
  for (const TPortEntry& E : Entries) {
    Paths.push_back(E.Path);
    Devices.push_back(E.Device);
  }
  EXPECT_EQ(Paths,
            (std::vector<std::string>{"/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0",
                                      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5069RR4-if00-port0"}));
  EXPECT_EQ(Devices.back(), "/dev/ttyUSB0");
  EXPECT_EQ(Entries.back().Description, "→ /dev/ttyUSB0");
}

TEST(PortListerTest, NaturalOrderComparesNumbersByValue) {
  EXPECT_TRUE(TPortLister::NaturalLess("ttyS2", "ttyS10"));
  EXPECT_FALSE(TPortLister::NaturalLess("ttyS10", "ttyS2"));
  // The letters S and U decide before the numbers are reached, so 9 against 0 does not matter.
  EXPECT_TRUE(TPortLister::NaturalLess("ttyS9", "ttyUSB0"));
  EXPECT_TRUE(TPortLister::NaturalLess("ttyS", "ttyS0"));
  // 02 and 2 have the same value, so neither name is less than the other, whichever comes first.
  EXPECT_FALSE(TPortLister::NaturalLess("ttyS02", "ttyS2"));
  EXPECT_FALSE(TPortLister::NaturalLess("ttyS2", "ttyS02"));
}
