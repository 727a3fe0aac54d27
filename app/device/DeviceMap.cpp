/*
 * Holds the controller's registers and the line settings as constant tables, each built on the
 * first call and shared by reference from then on. Values lists the lamps, the motion blocks and
 * the single values in one fixed order, taking the names and registers of the program's values
 * from the motion model. Find searches that same table by name.
 */
#include "app/device/DeviceMap.h"

#include "app/model/MotionModel.h"

namespace devicemap {

namespace {
constexpr TValueType Def = TValueType::Default;
constexpr TValueType S16 = TValueType::SmallInt;
}  // namespace

const TSerialLineSettings& SerialLine() {
  static const TSerialLineSettings S;
  return S;
}

const TDriverBinding& Driver() {
  static const TDriverBinding B;
  return B;
}

const std::vector<TDeviceValue>& Values() {
  // The device module creates its tags by walking this table, so moving a row changes the order of
  // its Tags() too.
  static const std::vector<TDeviceValue> Table = [] {
    // The motion values' identities, by row (in the model's order) and motion.
    static constexpr const char* MotionGUID[motion::RowCount][motion::MotionCount] = {
        {"{432B23E9-F69F-4E39-AA6A-6186DB16C55C}", "{FE8AAFD3-2317-44C0-B58F-2F6129305334}",
         "{30D17808-4F16-4554-B485-23F0D3AE79F5}", "{D970DDFC-90B8-488A-AE12-FE4C7EDEA6D6}"},
        {"{CD24F72F-9035-4259-A31D-53319B62253E}", "{36414E67-4CCB-4051-AE68-9D061A3D3BB2}",
         "{47DE759C-2005-4C5C-91D1-A3327C355EA6}", "{F35AB534-0219-4861-A934-AD687B75D5C0}"},
        {"{DBD14E70-48B8-4391-A8E2-3BAF7BFD91EF}", "{55C53DBB-21EB-473F-AFEF-B772485B6C46}",
         "{9C2D604A-075B-4374-A2C6-5A971B39E379}", "{B77E8B24-F129-4C02-8857-F3FE4DE98DF3}"},
        {"{6A354AD6-797B-4D78-AC5F-D1C23EFDF046}", "{92642CC1-7CDC-47F5-9F00-0630EB65B7C5}",
         "{AE2C5053-ED54-4552-9A4F-62C0C6EBC80A}", "{7B25EA85-4AD0-4067-83FB-88EF5B085337}"},
        {"{7C78E047-E7E0-4B43-9A16-C1DD4E258D5A}", "{4FC71205-4322-4034-87BD-75C8396A6A49}",
         "{ECF36C80-301A-4817-964F-4E79B55DC678}", "{1ED04F37-BCEC-4A80-A92A-7045B8D5B25B}"},
    };
    // One block of four registers per row, read with 3 and written with 6.
    auto Block = [](std::vector<TDeviceValue>& T, motion::TRow Row) {
      const bool Travel = motion::Info(Row).Kind == motion::TFieldKind::Travel;
      // Motions count from 1 in names and registers but from 0 in MotionGUID: motion 4 takes
      // column 3. The row index is TRow's own value, so MotionGUID's rows must stay in that
      // enumeration's order.
      for (int N = 1; N <= motion::MotionCount; ++N)
        T.push_back({motion::TagName(Row, N), motion::Register(Row, N), 3, 6, Travel ? S16 : Def,
                     MotionGUID[static_cast<int>(Row)][N - 1]});
    };
    // The lamps are read as coils, with function 1; the 0 after it marks them as never written.
    std::vector<TDeviceValue> T = {
        {"Input_1", 2, 1, 0, Def, "{0B6C1877-05FC-4031-AC1C-822D396A768E}"},
        {"Input_2", 3, 1, 0, Def, "{8574F9C8-AB8D-4303-8946-98DED4738A2F}"},
        {"Input_3", 4, 1, 0, Def, "{D1124EA1-23FA-439D-BB04-C88703744841}"},
        {"Input_4", 5, 1, 0, Def, "{FC5ABC04-2BF2-4A3D-8100-EBF67550FEB3}"},
        {"Output", 1, 1, 0, Def, "{5F38802B-7505-4BBE-81B7-95700FE5765D}"},
    };
    Block(T, motion::TRow::Move);
    Block(T, motion::TRow::Vel);
    Block(T, motion::TRow::Acc);
    // The one coil in the table that is written, with function 5; StoreParameters writes 1 to it.
    T.push_back({"SaveEEPROM", 0, 1, 5, Def, "{DB780D86-79EA-4E4B-8DDF-36C7516E7FBC}"});
    Block(T, motion::TRow::Dcc);
    Block(T, motion::TRow::Time);
    T.push_back({motion::Mode().TagName, motion::Mode().Register, 3, 6, Def,
                 "{BEFE144F-F7B6-440B-B408-EFCE06B63D7D}"});
    T.push_back({"Version", 254, 3, 0, Def, "{8F3BCE0F-48B6-4E3B-A236-5A140CF8BE35}"});
    T.push_back({"Impulse", 224, 3, 0, Def, "{D647DECB-E387-406D-8F53-F8FDB7C10D6C}"});
    return T;
  }();
  return Table;
}

// The name must match exactly, case included. The row comes back as a copy, so changing it leaves
// the table alone.
std::optional<TDeviceValue> Find(const std::string& TagName) {
  for (const TDeviceValue& V : Values())
    if (TagName == V.TagName) return V;
  return std::nullopt;
}

}  // namespace devicemap
