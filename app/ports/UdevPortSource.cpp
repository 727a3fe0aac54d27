/*
 * Asks libudev for the tty devices and makes one record of each that has a node, a parent device
 * and an entry in the file system. Devices first maps the by-id links by their targets, once per
 * call, then walks the enumeration, lets Describe fill in bus, driver and USB strings from the
 * device's ancestors, and adds the link names. If libudev cannot be set up or the scan fails, the
 * list is empty.
 */
#include "app/ports/UdevPortSource.h"

#include <libudev.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

namespace ports {

namespace {

// One deleter serves three handle types by overload; each call gives back one reference.
struct TUdevFree {
  void operator()(udev* U) const { udev_unref(U); }
  void operator()(udev_enumerate* E) const { udev_enumerate_unref(E); }
  void operator()(udev_device* D) const { udev_device_unref(D); }
};
template <class T>
using TUdevPtr = std::unique_ptr<T, TUdevFree>;

// libudev answers null for a missing value, and a std::string must not be built from null.
std::string Text(const char* S) { return S == nullptr ? std::string() : std::string(S); }

std::string Attribute(udev_device* D, const char* Name) {
  std::string V = Text(udev_device_get_sysattr_value(D, Name));
  while (!V.empty() && (V.back() == '\n' || V.back() == ' ')) V.pop_back();
  return V;
}

// The links of Folder, by the device they lead to.
std::map<std::string, std::vector<std::string>> LinksByTarget(const std::string& Folder) {
  std::map<std::string, std::vector<std::string>> Links;
  std::error_code Ec;
  // A missing folder sets Ec, so the loop never starts and the map stays empty.
  for (std::filesystem::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code E2;
    const auto Target = std::filesystem::canonical(It->path(), E2);
    if (!E2) Links[Target.string()].push_back(It->path().string());
  }
  return Links;
}

void Describe(udev_device* Tty, TPortFacts& F) {
  // Up past the serial core's own levels to the hardware the port sits on.
  for (udev_device* P = udev_device_get_parent(Tty); P != nullptr; P = udev_device_get_parent(P)) {
    const std::string Subsystem = Text(udev_device_get_subsystem(P));
    // Read before the level is judged, so the nearest named driver wins even on a skipped level: a
    // usb-serial parent can give ftdi_sio while the bus comes from further up. Parents belong to
    // the child device and must not be released here.
    if (F.Driver.empty()) F.Driver = Text(udev_device_get_driver(P));
    if (Subsystem == "serial-base" || Subsystem == "usb-serial" || Subsystem == "tty") continue;
    F.Bus = Subsystem;
    break;
  }
  // The descriptive strings sit on the whole USB device, above the interface where the walk can
  // stop.
  if (udev_device* Usb = udev_device_get_parent_with_subsystem_devtype(Tty, "usb", "usb_device")) {
    F.Bus = "usb";
    F.Product = Attribute(Usb, "product");
    F.Manufacturer = Attribute(Usb, "manufacturer");
    F.Serial = Attribute(Usb, "serial");
  }
  // The 8250 driver registers its ports whether a UART answers there or not.
  if (Attribute(Tty, "type") == "0") F.UartFound = false;
}

}  // namespace

TUdevPortSource::TUdevPortSource(std::string ByIdFolder) : FByIdFolder(std::move(ByIdFolder)) {}

std::vector<TPortFacts> TUdevPortSource::Devices() {
  std::vector<TPortFacts> Found;
  TUdevPtr<udev> U(udev_new());
  if (!U) return Found;
  TUdevPtr<udev_enumerate> E(udev_enumerate_new(U.get()));
  if (!E || udev_enumerate_add_match_subsystem(E.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(E.get()) < 0)
    return Found;
  const auto Links = LinksByTarget(FByIdFolder);
  udev_list_entry* Entry = nullptr;
  udev_list_entry_foreach(Entry, udev_enumerate_get_list_entry(E.get())) {
    TUdevPtr<udev_device> D(udev_device_new_from_syspath(U.get(), udev_list_entry_get_name(Entry)));
    if (!D) continue;
    const std::string Node = Text(udev_device_get_devnode(D.get()));
    // Consoles and virtual terminals have no hardware under them; a node
    // that /dev lacks (a container) is no port to offer.
    if (Node.empty() || udev_device_get_parent(D.get()) == nullptr || ::access(Node.c_str(), F_OK) != 0)
      continue;
    TPortFacts F;
    F.Path = Node;
    Describe(D.get(), F);
    // The keys are resolved paths, so the node has to equal one as text.
    if (auto L = Links.find(Node); L != Links.end()) F.StableNames = L->second;
    Found.push_back(std::move(F));
  }
  return Found;
}

}  // namespace ports
