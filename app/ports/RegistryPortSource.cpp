/*
 * Lists the serial ports of a Windows machine from the registry. Devices walks the SERIALCOMM key,
 * which gives the COM names and the drivers' device names, and adds the friendly name and maker
 * that PnpFacts gathered from the plug-and-play tree. The two sources are matched by COM name, so
 * both sides pass through the same conversion and trimming. SystemPortSource hands out the one
 * shared source.
 */
#include "app/ports/RegistryPortSource.h"

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <map>
#include <string>

#include "app/ports/SystemPortSource.h"

namespace ports {

namespace {

// Converts exactly N characters, with no need for a terminating zero: the first call measures, the
// second fills. Zero is handled beforehand because WideCharToMultiByte treats an empty length as
// an error. A failed conversion gives an empty string.
std::string Utf8(const wchar_t* W, std::size_t N) {
  if (N == 0) return {};
  const int Size = ::WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(N), nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<std::size_t>(Size > 0 ? Size : 0), '\0');
  if (Size > 0) ::WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(N), Out.data(), Size, nullptr, nullptr);
  return Out;
}

// Registry strings usually count their terminating zero in the size. Left in place, it would make
// "COM3" differ from the same name without it and break the match by name.
std::string Trimmed(std::string S) {
  while (!S.empty() && (S.back() == '\0' || S.back() == ' ')) S.pop_back();
  return S;
}

// The friendly name and maker of each present port by its COM name, from the
// plug-and-play tree: "USB Serial Port (COM3)" and "FTDI", say.
struct TPnpFacts {
  std::string Friendly, Manufacturer;
};

std::string DeviceProperty(HDEVINFO Set, SP_DEVINFO_DATA& Data, DWORD Property) {
  wchar_t Buffer[512];
  DWORD Size = 0;
  // Size comes back in bytes, hence the division by sizeof(wchar_t). A property that is missing or
  // does not fit the buffer gives an empty string, and the port is still listed.
  if (!::SetupDiGetDeviceRegistryPropertyW(Set, &Data, Property, nullptr, reinterpret_cast<BYTE*>(Buffer),
                                           sizeof Buffer - sizeof(wchar_t), &Size))
    return {};
  return Trimmed(Utf8(Buffer, Size / sizeof(wchar_t)));
}

std::map<std::string, TPnpFacts> PnpFacts() {
  std::map<std::string, TPnpFacts> Facts;
  static const GUID Ports = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  // DIGCF_PRESENT leaves out devices that were installed once but are not plugged in now.
  HDEVINFO Set = ::SetupDiGetClassDevsW(&Ports, nullptr, nullptr, DIGCF_PRESENT);
  if (Set == INVALID_HANDLE_VALUE) return Facts;
  SP_DEVINFO_DATA Data{};
  // The size must be set before the first enumeration call, which checks it.
  Data.cbSize = sizeof Data;
  for (DWORD I = 0; ::SetupDiEnumDeviceInfo(Set, I, &Data); ++I) {
    HKEY Key = ::SetupDiOpenDevRegKey(Set, &Data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (Key == INVALID_HANDLE_VALUE) continue;
    wchar_t Name[64];
    // The query overwrites Size with the length it found, so it is set afresh for each device.
    DWORD Size = sizeof Name - sizeof(wchar_t);
    DWORD Type = 0;
    if (::RegQueryValueExW(Key, L"PortName", nullptr, &Type, reinterpret_cast<BYTE*>(Name), &Size) ==
            ERROR_SUCCESS &&
        Type == REG_SZ)
      Facts[Trimmed(Utf8(Name, Size / sizeof(wchar_t)))] = {DeviceProperty(Set, Data, SPDRP_FRIENDLYNAME),
                                                            DeviceProperty(Set, Data, SPDRP_MFG)};
    ::RegCloseKey(Key);
  }
  ::SetupDiDestroyDeviceInfoList(Set);
  return Facts;
}

}  // namespace

std::vector<TPortFacts> TRegistryPortSource::Devices() {
  std::vector<TPortFacts> Found;
  HKEY Key = nullptr;
  // If the key cannot be opened, the list is empty, just as with no ports; the caller gets no
  // error.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Key) !=
      ERROR_SUCCESS)
    return Found;
  const std::map<std::string, TPnpFacts> Pnp = PnpFacts();
  for (DWORD I = 0;; ++I) {
    // Each value: the driver's device name, and the port's COM name as its data.
    wchar_t Device[256], Port[64];
    // The name's size is in characters but the data's is in bytes, and the call changes both, so
    // they are set again for each value. DeviceSize comes back without the terminating zero, which
    // is why Device needs no trimming below.
    DWORD DeviceSize = 256, PortSize = sizeof Port - sizeof(wchar_t), Type = 0;
    const LONG R = ::RegEnumValueW(Key, I, Device, &DeviceSize, nullptr, &Type, reinterpret_cast<BYTE*>(Port),
                                   &PortSize);
    if (R == ERROR_NO_MORE_ITEMS) break;
    if (R != ERROR_SUCCESS || Type != REG_SZ) continue;
    TPortFacts F;
    F.Path = Trimmed(Utf8(Port, PortSize / sizeof(wchar_t)));
    if (F.Path.empty()) continue;
    const std::string Driver = Utf8(Device, DeviceSize);
    // \Device\VCP0 (FTDI), \Device\Serial0 (built in), \Device\USBSER000 ...
    F.Driver = Driver.substr(Driver.find_last_of('\\') + 1);
    // A port without a plug-and-play match stays in the list, with its product and manufacturer
    // empty.
    if (auto P = Pnp.find(F.Path); P != Pnp.end()) {
      F.Product = P->second.Friendly;
      F.Manufacturer = P->second.Manufacturer;
    }
    Found.push_back(std::move(F));
  }
  ::RegCloseKey(Key);
  return Found;
}

// Made on the first call and kept until the program ends; callers share it by reference and must
// not delete it.
TPortSource& SystemPortSource() {
  static TRegistryPortSource Source;
  return Source;
}

const char* SerialNameForms() { return "PORT is a serial port by its COM name (COM3, COM10),\n"; }

}  // namespace ports
