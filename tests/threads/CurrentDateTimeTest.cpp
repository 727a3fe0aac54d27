// Local time across zone offset changes, with the system time and the zone
// under the test's control.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "threads/ThreadUtils.h"

namespace {

std::int64_t FakeMicros = 0;
std::int64_t FakeUnixClock() { return FakeMicros; }

// Sets TZ for one test and puts it back.
class TZone {
 public:
  explicit TZone(const char* Rule) {
    if (const char* Old = std::getenv("TZ")) FOld = Old;
    setenv("TZ", Rule, 1);
    tzset();
    platform::SetUnixTimeSource(&FakeUnixClock);
  }
  ~TZone() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    platform::SetUnixTimeSource(nullptr);
  }
  TZone(const TZone&) = delete;
  TZone& operator=(const TZone&) = delete;

 private:
  std::optional<std::string> FOld;
};

}  // namespace

// The offset is cached per minute of UTC: the first reading at or after a
// change, also one that lies on a half hour of UTC, has the new offset, and so
// has a reading after the clock was set back across the change.
TEST(CurrentDateTime, FollowsOffsetChanges) {
  struct TRow {
    const char* Name;
    const char* Rule;
    std::int64_t Change;  // UTC seconds
    long Before, After;   // local minus UTC, seconds
  };
  const TRow Rows[] = {
      {"spring forward", "CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, 3600, 7200},
      {"fall back", "CET-1CEST,M3.5.0,M10.5.0/3", 1729990800, 7200, 3600},
      {"on a half hour of UTC", "NST3:30NDT,M3.2.0,M11.1.0", 1710048600, -12600, -9000},
      {"by half an hour", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1728142200, 37800, 39600},
  };
  // Microseconds from the change, in the order the clock reads them.
  const std::int64_t Steps[] = {-3600000000, -60000000, -500000, -1, 0, 250000, 59999999, 60000000, -1, 0};
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    TZone Zone(R.Rule);
    for (const std::int64_t Step : Steps) {
      SCOPED_TRACE(Step);
      FakeMicros = R.Change * 1000000 + Step;
      const long Offset = Step < 0 ? R.Before : R.After;
      const double Expected = 25569.0 + (static_cast<double>(FakeMicros) / 1e6 + Offset) / 86400.0;
      EXPECT_NEAR(CurrentDateTime(), Expected, 1e-5 / 86400.0);  // within the clock's resolution
    }
  }
}
