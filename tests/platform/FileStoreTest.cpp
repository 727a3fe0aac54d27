/*
 * Each test gets its own empty directory, so counting its entries shows whether a save left
 * something extra behind. One test calls platform::ReadWholeFile directly; the others change
 * settings through TIniFile, call UpdateFile to save them, and compare the raw bytes on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/Exception.h"
#include "platform/FileStore.h"
#include "platform/IniFile.h"

// The settings file through the system's file store, as the same cases on
// every system: what a reader sees, and what a refused save leaves.
namespace fs = std::filesystem;

namespace {

class TStoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device Seed;
    Dir = fs::temp_directory_path() / ("store-" + std::to_string(Seed()));
    // create_directory returns false for a directory that already exists, so a clash of random
    // names stops the test instead of sharing files.
    ASSERT_TRUE(fs::create_directory(Dir));
  }
  void TearDown() override {
    // Some systems refuse to delete a read-only file, and the refused-save test leaves one, so
    // write permission comes back first.
    for (const auto& E : fs::directory_iterator(Dir))
      fs::permissions(E.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(Dir);
  }
  std::string Path(const std::string& Name) const { return (Dir / Name).string(); }
  static void Put(const std::string& File, const std::string& Content) {
    // Binary mode keeps \r\n as written; the temporary stream closes at the end of the statement,
    // so the content can be read at once.
    std::ofstream(File, std::ios::binary) << Content;
  }
  static std::string Get(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  std::size_t Entries() const {
    std::size_t N = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Dir)) ++N;
    return N;
  }

  fs::path Dir;
};

TEST_F(TStoreDir, ReadsWholeFilesAndTellsMissingFromUnreadable) {
  struct TCase {
    const char* Name;
    std::string Content;
    std::size_t MaxSize;
    bool Exists;
    bool Fails;
  };
  const std::string Big(70000, 'x');  // more than one read's buffer
  // The size limit is inclusive: 70000 bytes pass with a limit of 70000 and fail with 69999. A
  // missing file is no failure, while a directory exists but fails to read.
  const TCase Cases[] = {
      {"missing", "", 100, false, false},           {"empty", "", 100, true, false},
      {"crlf", "[A]\r\nK=1\r\n", 100, true, false}, {"big", Big, Big.size(), true, false},
      {"toobig", Big, Big.size() - 1, true, true},  {"dir", "", 100, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Path(C.Name);
    if (std::string(C.Name) == "dir")
      fs::create_directory(File);
    else if (C.Exists)
      Put(File, C.Content);
    std::string Content, Failure;
    // Starts as the opposite of the expected value, so a call that never sets it is caught.
    bool Exists = !C.Exists;
    const int Error = platform::ReadWholeFile(File, C.MaxSize, Content, Exists, Failure);
    EXPECT_EQ(Exists, C.Exists);
    EXPECT_EQ(!Failure.empty(), C.Fails) << Failure;
    EXPECT_EQ(Error != 0, C.Fails);
    EXPECT_EQ(Content, C.Fails ? "" : C.Content);
  }
}

TEST_F(TStoreDir, SaveReplacesTheWholeFileAndLeavesNoTemporary) {
  const std::string File = Path("tarnvik.ini");
  {
    TIniFile Fresh(File);
    Fresh.WriteString("Port", "Name", "COM3");
    Fresh.UpdateFile();
  }
  EXPECT_EQ(Get(File), "[Port]\nName=COM3\n");
  {
    TIniFile Again(File);
    EXPECT_EQ(Again.ReadString("Port", "Name", ""), "COM3");
    Again.WriteString("Port", "Name", "COM12");
    Again.WriteString("Line", "Rate", "9600");
    Again.UpdateFile();
  }
  EXPECT_EQ(Get(File), "[Port]\nName=COM12\n[Line]\nRate=9600\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(TStoreDir, RefusedSaveKeepsTheOldContent) {
  const std::string ReadOnly = Path("locked.ini");
  Put(ReadOnly, "[A]\nK=old\n");
  // The directory stays writable, so on POSIX a bare rename over the file would succeed; the save
  // must be refused all the same.
  fs::permissions(ReadOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  TIniFile Ini(ReadOnly);
  Ini.WriteString("A", "K", "new");
  EXPECT_THROW(Ini.UpdateFile(), Exception);
  EXPECT_EQ(Get(ReadOnly), "[A]\nK=old\n");

  const std::string NoDir = Path("gone/x.ini");
  TIniFile Lost(NoDir);
  Lost.WriteString("A", "K", "v");
  EXPECT_THROW(Lost.UpdateFile(), Exception);
  EXPECT_FALSE(fs::exists(NoDir));
  // Only locked.ini remains: neither refused save left a temporary or created the folder "gone".
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
