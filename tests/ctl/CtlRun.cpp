/*
 * Runs shell command lines to their end and returns their output, error text and exit status, with
 * the tool being either the Linux build or, when both Wine variables are set, the Windows one. Ctl
 * builds a quoted command from ToolCommand and, like Shell, hands it to RunShell, where the work
 * is done. Callers translate paths and ports themselves before passing them in. Port mappings and
 * the scratch directory are created on first use and shared by the whole process.
 */
#include "tests/ctl/CtlRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace ctltest {

using namespace std::chrono_literals;

namespace {

// A run that outlasts this is a test failure with Status left at -1 and Out empty.
constexpr auto RunBound = 120s;

std::string Env(const char* Name) {
  const char* V = std::getenv(Name);
  return V != nullptr ? V : "";
}

// Wine's server beside the wine given, unless named.
std::string WineServer() {
  if (const std::string S = Env("TARNVIKCTL_WINESERVER"); !S.empty()) return S;
  // Resolves symbolic links first, so the server is looked for beside the real binary; throws if
  // the path does not exist.
  const std::filesystem::path Wine = std::filesystem::canonical(Env("TARNVIKCTL_WINE"));
  return (Wine.parent_path() / "wineserver").string();
}

// Runs Line through the shell with $T the Linux tool.
TRun RunShell(const std::string& Line) {
  std::string ErrPath = InScratch("err.XXXXXX");
  const int Fd = mkstemp(ErrPath.data());
  if (Fd >= 0) close(Fd);
  testsupport::TChildProcess::TOptions O;
  O.ReadyText.clear();
  // The redirection binds only to the last command of Line: in a pipeline or a list, earlier
  // commands need their own. The echoed status is likewise that of Line as a whole.
  testsupport::TChildProcess Child(
      {"/bin/sh", "-c",
       "T=" + ShellQuote(TARNVIKCTL_PATH) + "; " + Line + " 2>" + ShellQuote(ErrPath) + "; echo \"EXIT $?\""},
      O);
  TRun R;
  std::string Last;
  if (!Child.WaitForLine("EXIT ", RunBound, &Last)) {
    ADD_FAILURE() << "no end of: " << Line;
  } else {
    R.Status = std::atoi(Last.substr(Last.find("EXIT ") + 5).c_str());
    for (const std::string& L : Child.Lines())
      if (L.rfind("EXIT ", 0) != 0) R.Out.push_back(L);
  }
  R.Err = Slurp(ErrPath);
  unlink(ErrPath.c_str());
  return R;
}

}  // namespace

bool OnWine() { return !Env("TARNVIKCTL_WINE").empty() && !Env("TARNVIKCTL_EXE").empty(); }

// For example, /tmp/a.kvx becomes Z:\tmp\a.kvx; relative paths pass unchanged.
std::string ToolPath(const std::string& Path) {
  if (!OnWine() || Path.empty() || Path[0] != '/') return Path;
  std::string Out = "Z:";
  for (char C : Path) Out += C == '/' ? '\\' : C;
  return Out;
}

std::string ToolPort(const std::string& Device) {
  if (!OnWine()) return Device;
  // Entries are never removed, so the size also numbers the next port: COM11 for the first device,
  // COM12 for the second.
  static std::map<std::string, std::string> Mapped;
  if (const auto It = Mapped.find(Device); It != Mapped.end()) return It->second;
  // Past the names a prefix starts with (COM1) and the ones the scripts map.
  const std::string Com = "COM" + std::to_string(11 + Mapped.size());
  const std::string Wine = ShellQuote(Env("TARNVIKCTL_WINE")), Server = ShellQuote(WineServer());
  // Wine maps the registry's ports when its server starts. The server is
  // started here, persistent, with its output to a log: it takes the
  // pseudo-terminal for its terminal, and when the far end goes, the hang-up
  // makes it dump its objects onto the standard error of the program that
  // started it, which would otherwise be the tool's.
  const TRun Map = RunShell(Wine + " reg add 'HKLM\\Software\\Wine\\Ports' /v " + Com + " /d " +
                            ShellQuote(Device) + " /f >/dev/null && " + Server + " -k; " + Server + " -w; " +
                            Server + " -p 2>>" + ShellQuote(InScratch("wineserver.log")) + " && " + Wine +
                            " reg query 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' >/dev/null");
  EXPECT_EQ(Map.Status, 0) << "mapping " << Com << " to " << Device << ": " << Map.Err;
  std::error_code Error;
  // COM11 is the link com11 in the prefix. A link that cannot be read gives an empty path, so it
  // fails the comparison instead of throwing.
  const std::filesystem::path Link =
      std::filesystem::path(Env("WINEPREFIX")) / "dosdevices" / ("com" + Com.substr(3));
  EXPECT_EQ(std::filesystem::read_symlink(Link, Error).string(), Device) << Link << ": " << Error.message();
  Mapped[Device] = Com;
  return Com;
}

std::vector<std::string> ToolCommand(const std::vector<std::string>& Args) {
  std::vector<std::string> Line;
  if (OnWine())
    Line = {Env("TARNVIKCTL_WINE"), Env("TARNVIKCTL_EXE")};
  else
    Line = {TARNVIKCTL_PATH};
  Line.insert(Line.end(), Args.begin(), Args.end());
  return Line;
}

std::string WithoutCarriageReturns(const std::string& Text) {
  std::string Out;
  for (char C : Text)
    if (C != '\r') Out += C;
  return Out;
}

TRun Ctl(const std::vector<std::string>& Args) {
  std::string Line;
  for (const std::string& A : ToolCommand(Args)) Line += (Line.empty() ? "" : " ") + ShellQuote(A);
  TRun R = RunShell(Line);
  for (std::string& L : R.Out) L = WithoutCarriageReturns(L);
  R.Err = WithoutCarriageReturns(R.Err);
  return R;
}

TRun Shell(const std::string& Line) { return RunShell(Line); }

// The directory is made at the first call and removed at normal process exit; mkdtemp fills in the
// X's of Path in place.
const std::string& Scratch() {
  static const struct TScratch {
    std::string Path = testing::TempDir() + "tarnvikctl-XXXXXX";
    TScratch() {
      if (mkdtemp(Path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    }
    ~TScratch() { std::filesystem::remove_all(Path); }
  } Dir;
  return Dir.Path;
}

std::string InScratch(const std::string& Name) { return Scratch() + "/" + Name; }

std::string Demo() { return testsupport::SourceDir() + "/tools/demo.kvx"; }

// A file that cannot be opened reads as empty text.
std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// A quote inside closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& L : Lines) Out += L + "\n";
  return Out;
}

std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

// Expr is pasted into print(), so several values separated by commas come back on one line with
// spaces between. Anything but exactly one printed line gives the empty string.
std::string FromJson(const TRun& R, const std::string& Expr) {
  const TRun P = Shell("printf '%s' " + ShellQuote(Joined(R.Out)) + " | " + testsupport::Python() + " -c " +
                       ShellQuote("import json,sys\nd=json.load(sys.stdin)\nprint(" + Expr + ")"));
  return P.Out.size() == 1 ? P.Out[0] : "";
}

// Counting stops at the first version read in the log, so Sim must not have served an earlier
// status, or requests after that one would be missed.
std::size_t RequestsBeforeStatus(testsupport::TSimulator& Sim, const std::vector<std::string>& Args) {
  std::vector<std::string> Line = {"status", "--port", ToolPort(Sim.Port())};
  Line.insert(Line.end(), Args.begin(), Args.end());
  const TRun R = Ctl(Line);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Sim.WaitForLine("request F7 03 00 FE", 10s));
  std::size_t N = 0;
  for (const std::string& L : Sim.Lines()) {
    if (L.rfind("request F7 03 00 FE", 0) == 0) break;
    N += L.rfind("request ", 0) == 0;
  }
  return N;
}

}  // namespace ctltest
