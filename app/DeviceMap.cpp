/*
 * Holds the fixed table that describes the controller's values, one row per tag, with the serial
 * line and driver settings beside it. Each accessor builds its object on the first call and
 * returns a reference to that same constant object, so callers can keep the reference. Find
 * searches the table by tag name.
 */
#include "app/DeviceMap.h"

namespace devicemap {

namespace {
constexpr TValueType Def = TValueType::Default;
constexpr TValueType S16 = TValueType::SmallInt;
}  // namespace

// Default-constructed, so the settings are the defaults of the type itself; Driver works the same
// way.
const TSerialLineSettings& SerialLine() {
  static const TSerialLineSettings S;
  return S;
}

const TDriverBinding& Driver() {
  static const TDriverBinding B;
  return B;
}

const std::vector<TDeviceValue>& Values() {
  // Row order matters: the device module lists its tags in this order. In the Move, Vel, Acc, Dcc
  // and Time rows the second column rises by 2 per motion from the group's first row, so Vel_3 is
  // 8 + 2 * 2 = 12. Only the Move rows use S16.
  static const std::vector<TDeviceValue> Table = {
      {"Input_1", 2, 1, 0, Def, "{0B6C1877-05FC-4031-AC1C-822D396A768E}"},
      {"Input_2", 3, 1, 0, Def, "{8574F9C8-AB8D-4303-8946-98DED4738A2F}"},
      {"Input_3", 4, 1, 0, Def, "{D1124EA1-23FA-439D-BB04-C88703744841}"},
      {"Input_4", 5, 1, 0, Def, "{FC5ABC04-2BF2-4A3D-8100-EBF67550FEB3}"},
      {"Output", 1, 1, 0, Def, "{5F38802B-7505-4BBE-81B7-95700FE5765D}"},
      {"Move_1", 32, 3, 6, S16, "{432B23E9-F69F-4E39-AA6A-6186DB16C55C}"},
      {"Move_2", 34, 3, 6, S16, "{FE8AAFD3-2317-44C0-B58F-2F6129305334}"},
      {"Move_3", 36, 3, 6, S16, "{30D17808-4F16-4554-B485-23F0D3AE79F5}"},
      {"Move_4", 38, 3, 6, S16, "{D970DDFC-90B8-488A-AE12-FE4C7EDEA6D6}"},
      {"Vel_1", 8, 3, 6, Def, "{CD24F72F-9035-4259-A31D-53319B62253E}"},
      {"Vel_2", 10, 3, 6, Def, "{36414E67-4CCB-4051-AE68-9D061A3D3BB2}"},
      {"Vel_3", 12, 3, 6, Def, "{47DE759C-2005-4C5C-91D1-A3327C355EA6}"},
      {"Vel_4", 14, 3, 6, Def, "{F35AB534-0219-4861-A934-AD687B75D5C0}"},
      {"Acc_1", 16, 3, 6, Def, "{DBD14E70-48B8-4391-A8E2-3BAF7BFD91EF}"},
      {"Acc_2", 18, 3, 6, Def, "{55C53DBB-21EB-473F-AFEF-B772485B6C46}"},
      {"Acc_3", 20, 3, 6, Def, "{9C2D604A-075B-4374-A2C6-5A971B39E379}"},
      {"Acc_4", 22, 3, 6, Def, "{B77E8B24-F129-4C02-8857-F3FE4DE98DF3}"},
      {"SaveEEPROM", 0, 1, 5, Def, "{DB780D86-79EA-4E4B-8DDF-36C7516E7FBC}"},
      {"Dcc_1", 24, 3, 6, Def, "{6A354AD6-797B-4D78-AC5F-D1C23EFDF046}"},
      {"Dcc_2", 26, 3, 6, Def, "{92642CC1-7CDC-47F5-9F00-0630EB65B7C5}"},
      {"Dcc_3", 28, 3, 6, Def, "{AE2C5053-ED54-4552-9A4F-62C0C6EBC80A}"},
      {"Dcc_4", 30, 3, 6, Def, "{7B25EA85-4AD0-4067-83FB-88EF5B085337}"},
      {"Time_1", 40, 3, 6, Def, "{7C78E047-E7E0-4B43-9A16-C1DD4E258D5A}"},
      {"Time_2", 42, 3, 6, Def, "{4FC71205-4322-4034-87BD-75C8396A6A49}"},
      {"Time_3", 44, 3, 6, Def, "{ECF36C80-301A-4817-964F-4E79B55DC678}"},
      {"Time_4", 46, 3, 6, Def, "{1ED04F37-BCEC-4A80-A92A-7045B8D5B25B}"},
      {"InfLoop", 48, 3, 6, Def, "{BEFE144F-F7B6-440B-B408-EFCE06B63D7D}"},
      {"Version", 254, 3, 0, Def, "{8F3BCE0F-48B6-4E3B-A236-5A140CF8BE35}"},
      {"Impulse", 224, 3, 0, Def, "{D647DECB-E387-406D-8F53-F8FDB7C10D6C}"},
  };
  return Table;
}

// The match is exact and case-sensitive, so "vel_1" finds nothing. The caller gets a copy of the
// row, or nullopt for an unknown name.
std::optional<TDeviceValue> Find(const std::string& TagName) {
  for (const TDeviceValue& V : Values())
    if (TagName == V.TagName) return V;
  return std::nullopt;
}

}  // namespace devicemap
