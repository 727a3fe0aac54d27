#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ports/StableName.h"

namespace fs = std::filesystem;

// The by-id name of a device is found from its path, from another link to
// it, and from itself; a device without one has none.
TEST(StableNameTest, FindsTheLinkThatLeadsToTheSameDevice) {
  std::string Made = (fs::temp_directory_path() / "stable-name-XXXXXX").string();
  ASSERT_NE(::mkdtemp(Made.data()), nullptr);
  const fs::path Dir = Made;
  fs::create_directories(Dir / "by-id");
  const fs::path Device = Dir / "ttyUSB0", Other = Dir / "ttyUSB1";
  for (const fs::path& P : {Device, Other}) std::ofstream(P.string()) << "";
  const fs::path Stable = Dir / "by-id" / "usb-FTDI_FT232R_USB_UART_A5069RR4-if00-port0";
  fs::create_symlink(Device, Stable);
  fs::create_symlink(Device, Dir / "controller");
  const std::string Folder = (Dir / "by-id").string();

  EXPECT_EQ(ports::StableNameOf(Device.string(), Folder), Stable.string());
  EXPECT_EQ(ports::StableNameOf((Dir / "controller").string(), Folder), Stable.string());
  EXPECT_EQ(ports::StableNameOf(Stable.string(), Folder), Stable.string());
  EXPECT_EQ(ports::StableNameOf(Other.string(), Folder), "");
  EXPECT_EQ(ports::StableNameOf((Dir / "missing").string(), Folder), "");
  fs::remove_all(Dir);
}
