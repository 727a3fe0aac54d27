/*
 * Checks TIniFile against real files: reading and rewriting profile text, reporting repeated
 * names, refusing input that would break a line, and replacing the file on disk without tearing
 * it. The fixture gives a test its own temporary directory and raw byte access, so results are
 * compared with the disk and not only with what TIniFile says of itself. Saving takes two steps in
 * a fixed order: WriteString changes the text held in memory, then UpdateFile puts it on disk. The
 * later tests depend on POSIX modes, symbolic links, a fifo, fork and SIGKILL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Exception.h"
#include "platform/IniFile.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The directory starts empty for each test, which lets Others tell a leftover temporary from the
// files a test made itself.
class TIniDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Pattern = (fs::temp_directory_path() / "ini-XXXXXX").string();
    // mkdtemp replaces the six X in place and creates the directory, so Pattern must be writable
    // and Dir can be set only afterwards.
    ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
  }
  void TearDown() override {
    // remove_all needs write and search permission here. An empty subdirectory left read-only
    // needs no such step, since removing it takes permission on its parent only.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }

  std::string Path(const std::string& Name) const { return (Dir / Name).string(); }

  static void Put(const std::string& File, const std::string& Content) {
    // The unnamed stream closes at the end of the statement, so the bytes are written out before a
    // test opens the file. Earlier content is truncated.
    std::ofstream(File, std::ios::binary) << Content;
  }
  static std::string Get(const std::string& File) {
    // A file that cannot be opened gives an empty string. The layout test relies on this when a
    // case starts without a file.
    std::ifstream In(File, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // Everything in the directory but the names given.
  std::vector<std::string> Others(const std::vector<std::string>& Known) const {
    std::vector<std::string> Found;
    // The iterator does not descend: a subdirectory counts as one name, and its contents need a
    // check of their own.
    for (const auto& E : fs::directory_iterator(Dir)) {
      const std::string Name = E.path().filename().string();
      if (std::find(Known.begin(), Known.end(), Name) == Known.end()) Found.push_back(Name);
    }
    return Found;
  }

  fs::path Dir;
};

TEST_F(TIniDir, ReadsAndWritesProfileLayout) {
  using TWrites = std::vector<std::tuple<std::string, std::string, std::string>>;
  struct TCase {
    const char* What;
    std::string Content;
    std::string Section, Key;
    std::string Read;  // "<none>" when the default comes back
    // Applied in order to one object. With no writes the case only reads, and After is not looked
    // at.
    TWrites Writes;
    std::string After;
  } Cases[] = {
      {"plain", "[Settings]\nPort=COM3\n", "Settings", "Port", "COM3", {}, ""},
      {"names in any case", "[settings]\nPORT=x\n", "SETTINGS", "port", "x", {}, ""},
      {"empty value is present", "[S]\nK=\n", "S", "K", "", {}, ""},
      {"missing key", "[S]\nJ=1\n", "S", "K", "<none>", {}, ""},
      {"missing section", "[T]\nK=1\n", "S", "K", "<none>", {}, ""},
      {"only its own section", "[A]\nK=1\n[B]\nJ=2\n", "B", "K", "<none>", {}, ""},
      {"keys above any section", "K=1\n[S]\n", "S", "K", "<none>", {}, ""},
      {"blanks around", "[ S ]\n  K = v w \t\n", "S", "K", "v w", {}, ""},
      {"comment is no key", "[S]\n;K=1\nK=2\n", "S", "K", "2", {}, ""},
      {"first of two", "[S]\nK=1\nK=2\n", "S", "K", "1", {}, ""},
      {"value holds =", "[S]\nK=a=b\n", "S", "K", "a=b", {}, ""},
      {"CRLF and BOM",
       "\xEF\xBB\xBF[S]\r\nK=v\r\n",
       "S",
       "K",
       "v",
       {{"S", "K", "w"}, {"S", "L", "1"}},
       "\xEF\xBB\xBF[S]\r\nK=w\r\nL=1\r\n"},
      // Written with a bare line feed, the line's own carriage return would
      // read back as part of a CRLF ending, and the value would lose it.
      {"carriage return of its own kept",
       "[S]\nK=v\r\r\n",
       "S",
       "K",
       "v\r",
       {{"S", "L", "1"}},
       "[S]\nK=v\r\r\nL=1\n"},
      {"new file", "", "S", "K", "<none>", {{"S", "K", "v"}, {"T", "X", ""}}, "[S]\nK=v\n[T]\nX=\n"},
      {"replaced in place, the rest kept",
       "; c\n[S]\nA=1\nk=2\n; note\nB=3\n\n[T]\nX=1\n",
       "S",
       "K",
       "2",
       {{"s", "K", "9"}},
       "; c\n[S]\nA=1\nk=9\n; note\nB=3\n\n[T]\nX=1\n"},
      {"missing key after its section's last key",
       "[S]\nA=1\n\n[T]\nX=1\n",
       "S",
       "B",
       "<none>",
       {{"S", "B", "2"}},
       "[S]\nA=1\nB=2\n\n[T]\nX=1\n"},
      {"missing section at the end",
       "[S]\nA=1",
       "T",
       "X",
       "<none>",
       {{"T", "X", "1"}, {"S", "A", "2"}},
       "[S]\nA=2\n[T]\nX=1\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string File = Path("t.ini");
    // The cases share one name, so the previous file must go. Empty Content then means no file at
    // all, not an empty one.
    fs::remove(File);
    if (!C.Content.empty()) Put(File, C.Content);
    TIniFile Ini(File);
    EXPECT_EQ(Ini.ReadString(C.Section, C.Key, "<none>"), C.Read);
    // Tells a present but empty value from a missing one: "K=" reads as "" and exists, while a
    // missing key gives back the default.
    EXPECT_EQ(Ini.ValueExists(C.Section, C.Key), C.Read != "<none>");
    if (C.Writes.empty()) continue;
    // In the last case the text "[S]\nA=1" has no final line feed. Adding T/X must first end that
    // line, or the new header would be glued to the value; then A is replaced where it stands.
    for (const auto& [S, K, V] : C.Writes) Ini.WriteString(S, K, V);
    EXPECT_EQ(Ini.Text(), C.After);
    EXPECT_EQ(Get(File), C.Content) << "written before UpdateFile";
    Ini.UpdateFile();
    EXPECT_EQ(Get(File), C.After);
    // A new object is made for each read, so the value comes from the disk and not from the text
    // Ini holds.
    for (const auto& [S, K, V] : C.Writes) EXPECT_EQ(TIniFile(File).ReadString(S, K, "<none>"), V);
  }
}

// The names a file gives twice, as reading matches them: the first counts,
// so the second is what an editor of the file would be misled by.
TEST_F(TIniDir, FindsNamesGivenTwice) {
  const auto Described = [](const std::vector<TIniFile::TDuplicate>& Found) {
    std::string Out;
    for (const TIniFile::TDuplicate& D : Found)
      Out += (Out.empty() ? "" : "; ") +
             (D.IsSection ? "section " + D.Section : "key " + D.Section + "/" + D.Key) + " " +
             std::to_string(D.FirstLine) + " " + std::to_string(D.SecondLine);
    return Out;
  };
  const struct {
    const char* What;
    std::string Content;
    std::string Found;
  } Cases[] = {
      {"none", "[S]\nK=1\nL=2\n", ""},
      {"key twice", "[S]\nK=1\nJ=0\nK=2\n", "key S/K 2 4"},
      {"key three times, each against the first", "[S]\nK=1\nK=2\nK=3", "key S/K 2 3; key S/K 2 4"},
      {"same key in two sections", "[S]\nK=1\n[T]\nK=2\n", ""},
      {"section twice, keys below it never read", "[S]\nK=1\n[T]\n[S]\nK=2\nK=3\n", "section S 1 4"},
      {"case and blanks as reading sees them", "[Program]\n Move_1 =1\nMOVE_1=2\n[ program ]\n",
       "key Program/Move_1 2 3; section Program 1 4"},
      {"keys that differ only beyond ASCII case", "[S]\n\xC3\xA4=1\n\xC3\x84=2\n", ""},
      {"empty values count", "[S]\nK=\nK=1\n", "key S/K 2 3"},
      {"comments and keys above any section are not read", "K=1\nK=2\n[S]\n;K=1\nK=3\n", ""},
      {"lines counted with BOM, CRLF and blank lines", "\xEF\xBB\xBF[S]\r\nK=1\r\n\r\nk=2\r\n",
       "key S/K 2 4"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Described(TIniFile::FindDuplicates(C.Content)), C.Found);
    Put(Path("t.ini"), C.Content);
    EXPECT_EQ(Described(TIniFile(Path("t.ini")).Duplicates()), C.Found) << "as read from the file";
  }
}

TEST_F(TIniDir, RefusesNamesAndValuesThatWouldBreakLines) {
  TIniFile Ini(Path("t.ini"));
  // Each entry would read back as something else. The key "K=" with value "v" would make the line
  // "K==v", which reads as key K with value "=v"; ";K" would become a comment, and " K" would lose
  // its blank.
  const std::tuple<std::string, std::string, std::string> Bad[] = {
      {"S", "K", "a\nb"}, {"S", "K", "a\rb"}, {"S]", "K", "v"}, {"", "K", "v"},   {"S", "", "v"},
      {"S", "K=", "v"},   {"S", ";K", "v"},   {"S", " K", "v"}, {"S\n", "K", "v"}};
  for (const auto& [S, K, V] : Bad) {
    SCOPED_TRACE(S + "|" + K + "|" + V);
    try {
      Ini.WriteString(S, K, V);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(std::string(E.what()), "Unable to write to " + Path("t.ini"));
    }
  }
  // A refusal must come before any change: not even a new section header may stay behind.
  EXPECT_EQ(Ini.Text(), "");
}

TEST_F(TIniDir, ReplacementKeepsModeAndLinks) {
  // umask can be read only by setting it, so it is set to zero and put back at once.
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  TIniFile Fresh(Path("new.ini"));
  Fresh.WriteString("S", "K", "1");
  Fresh.UpdateFile();
  // A new file gets the mode of an ordinary one: with a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(fs::status(Path("new.ini")).permissions(), static_cast<fs::perms>(0666 & ~Mask));

  fs::create_directory(Dir / "real");
  Put(Path("real/t.ini"), "[S]\nK=0\n");
  fs::permissions(Path("real/t.ini"), static_cast<fs::perms>(0640));
  // Relative link targets are resolved from the directory of the link, so chain.ini leads through
  // link.ini to real/t.ini.
  fs::create_symlink("real/t.ini", Dir / "link.ini");
  fs::create_symlink("link.ini", Dir / "chain.ini");
  // The target does not exist yet; saving has to create it where the link points.
  fs::create_symlink("real/later.ini", Dir / "dangling.ini");
  for (const char* Name : {"link.ini", "chain.ini", "dangling.ini"}) {
    SCOPED_TRACE(Name);
    TIniFile Ini(Path(Name));
    Ini.WriteString("S", "K", Name);
    Ini.UpdateFile();
    // A rename onto the link's own name would put a plain file in its place and leave the target
    // old.
    EXPECT_TRUE(fs::is_symlink(Path(Name)));
    EXPECT_EQ(TIniFile(Path(Name)).ReadString("S", "K", ""), Name);
  }
  // link.ini and chain.ini both end at this file, so the later save in the loop decides the value.
  EXPECT_EQ(Get(Path("real/t.ini")), "[S]\nK=chain.ini\n");
  EXPECT_EQ(fs::status(Path("real/t.ini")).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(Get(Path("real/later.ini")), "[S]\nK=dangling.ini\n");
  EXPECT_EQ(Others({"new.ini", "real", "link.ini", "chain.ini", "dangling.ini"}), std::vector<std::string>());
}

TEST_F(TIniDir, LeavesAloneWhatItCannotReplace) {
  Put(Path("ro.ini"), "[S]\nK=old\n");
  // Renaming over a read-only file needs permission on the directory only, so the refusal must
  // come from a look at the file itself.
  fs::permissions(Path("ro.ini"), static_cast<fs::perms>(0444));
  fs::create_directory(Dir / "folder.ini");
  // A blocking open of a fifo for reading waits for a writer, so loading it that way would hang
  // the test.
  ASSERT_EQ(::mkfifo(Path("pipe.ini").c_str(), 0666), 0);
  fs::create_directory(Dir / "locked");
  fs::permissions(Dir / "locked", static_cast<fs::perms>(0555));
  for (const std::string& Name :
       {Path("ro.ini"), Path("folder.ini"), Path("pipe.ini"), Path("nowhere/t.ini"), Path("locked/t.ini")}) {
    SCOPED_TRACE(Name);
    // Loading and WriteString have to succeed even for these paths; the failure is due only from
    // UpdateFile.
    TIniFile Ini(Name);
    Ini.WriteString("S", "K", "new");
    try {
      Ini.UpdateFile();
      ADD_FAILURE() << "replaced";
    } catch (const Exception& E) {
      EXPECT_EQ(std::string(E.what()), "Unable to write to " + Name);
    }
  }
  EXPECT_EQ(Get(Path("ro.ini")), "[S]\nK=old\n");
  EXPECT_TRUE(fs::is_directory(Path("folder.ini")));
  EXPECT_EQ(Others({"ro.ini", "folder.ini", "pipe.ini", "locked"}), std::vector<std::string>());
  EXPECT_TRUE(fs::is_empty(Dir / "locked"));
}

TEST_F(TIniDir, KilledSaveNeverTearsTheFile) {
  // Big enough that a kill often lands inside the write.
  const std::string A(1 << 18, 'a'), B(1 << 18, 'b');
  const std::string File = Path("t.ini");
  // Compares the whole file: 262144 value bytes and 7 around them, 262151 in all. A shorter file
  // or a mix of both values fails.
  const auto Holds = [&](const std::string& V) { return Get(File) == "[S]\nK=" + V + "\n"; };
  TIniFile First(File);
  First.WriteString("S", "K", A);
  First.UpdateFile();
  for (int Round = 0; Round < 5; ++Round) {
    SCOPED_TRACE(Round);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      TIniFile Ini(File);
      // The child has no way out of this loop and never returns into the test framework; the
      // parent's SIGKILL ends it.
      for (bool Flip = false;; Flip = !Flip) {
        Ini.WriteString("S", "K", Flip ? A : B);
        Ini.UpdateFile();
      }
    }
    // Each replacement is a new inode. Once a couple went by, kill it: in even
    // rounds while a temporary is there (inside a save), in odd ones anywhere.
    struct stat St {};
    ino_t Seen = ::stat(File.c_str(), &St) == 0 ? St.st_ino : 0;
    int Changes = 0;
    bool Inside = false;
    // If the child gets stuck, the wait still ends, the child is killed and the check of Changes
    // fails instead of the test hanging.
    const auto Bound = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < Bound) {
      // Polling can miss replacements, so Changes is a lower bound.
      if (::stat(File.c_str(), &St) == 0 && St.st_ino != Seen) {
        Seen = St.st_ino;
        ++Changes;
      }
      Inside = !Others({"t.ini"}).empty();
      if (Changes >= 2 && (Round % 2 == 1 || Inside)) break;
      std::this_thread::sleep_for(1ms);
    }
    ::kill(Child, SIGKILL);
    int Status = 0;
    // The child must be reaped before the file is examined, since until then it might still be
    // writing.
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_GE(Changes, 2);
    EXPECT_TRUE(Holds(A) || Holds(B)) << "torn: " << Get(File).size() << " bytes";
  }
  // Loads whatever the last kill left; one more normal save must work and also clear the stray
  // temporaries.
  TIniFile After(File);
  After.WriteString("S", "K", "done");
  After.UpdateFile();
  EXPECT_TRUE(Holds("done"));
  EXPECT_EQ(Others({"t.ini"}), std::vector<std::string>()) << "temporaries of the killed saves";
}

}  // namespace
