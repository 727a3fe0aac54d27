/*
 * Keeps a register image as text on disk and reads it back strictly. Load takes the file line by
 * line and returns values only when the header comes first and registers 0..PermanentCount-1 each
 * appear exactly once. Save writes the same layout to a temporary, syncs it and renames it over
 * the old file; the tag names it adds follow a '#', so Load drops them. Load reports trouble by
 * throwing, Save and CheckWritable by returning text.
 */
#include "SimEepromFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "SimController.h"
#include "app/model/MotionModel.h"

namespace sim {

namespace {

constexpr const char* Header = "tarnvik-sim eeprom";

// Stripping '\r' lets a file with CRLF line ends parse. A blank line gives an empty string, which
// Load skips.
std::string Trimmed(const std::string& S) {
  const std::size_t B = S.find_first_not_of(" \t\r");
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t\r") - B + 1);
}

// The whole string must be one decimal number: "12x" stops before End, "+5" is not accepted by
// from_chars, and "-1" parses but fails the range test.
bool ParseNumber(const std::string& S, long Max, long& Out) {
  const char* End = S.data() + S.size();
  const auto R = std::from_chars(S.data(), End, Out);
  return R.ec == std::errc() && R.ptr == End && Out >= 0 && Out <= Max;
}

// The tag names beside the numbers, for whoever reads the file.
std::map<int, std::string> Names() {
  std::map<int, std::string> N;
  for (const motion::TValue& V : motion::Values()) N[V.Register()] = V.TagName();
  return N;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string Directory(const std::string& Path) {
  const std::size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

std::optional<std::vector<std::uint16_t>> TEepromFile::Load() const {
  struct stat St;
  if (stat(FPath.c_str(), &St) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error(FPath + ": " + std::strerror(errno));
  }
  if (!S_ISREG(St.st_mode)) throw std::runtime_error(FPath + ": not a regular file");
  std::ifstream In(FPath);
  if (!In) throw std::runtime_error(FPath + ": " + std::strerror(errno));

  std::vector<std::uint16_t> Values(PermanentCount, 0);
  std::vector<bool> Seen(PermanentCount, false);
  bool HeaderSeen = false;
  int LineNo = 0;
  for (std::string Line; std::getline(In, Line);) {
    ++LineNo;
    auto Fail = [&](const std::string& Why) {
      throw std::runtime_error(FPath + ": line " + std::to_string(LineNo) + ": " + Why);
    };
    // Without a '#' find returns npos and substr keeps the whole line.
    const std::string Text = Trimmed(Line.substr(0, Line.find('#')));
    if (Text.empty()) continue;
    if (!HeaderSeen) {
      if (Text != Header) Fail(std::string("not a permanent memory file (it begins with '") + Header + "')");
      HeaderSeen = true;
      continue;
    }
    // Rest catches a third word, so "5 10 7" is refused, as is a lone "5", which leaves V empty.
    std::istringstream Words(Text);
    std::string A, V, Rest;
    Words >> A >> V >> Rest;
    long Address = 0, Value = 0;
    if (V.empty() || !Rest.empty()) Fail("expected ADDRESS VALUE, found '" + Text + "'");
    if (!ParseNumber(A, PermanentCount - 1, Address))
      Fail("'" + A + "' is not a register 0.." + std::to_string(PermanentCount - 1));
    if (!ParseNumber(V, 65535, Value)) Fail("'" + V + "' is not a register value 0..65535");
    // Address is already in range here, so it can index both vectors. Comparing numbers rather
    // than text also catches "5" and "05" as the same register.
    if (Seen[Address]) Fail("register " + A + " given twice");
    // Over the line the controller refuses such a mode.
    if (Address == RegMode && Value > 3) Fail("mode " + V + " is not 0..3");
    Seen[Address] = true;
    Values[Address] = static_cast<std::uint16_t>(Value);
  }
  // getline ends the loop on a read error as well as at the end of the file; only bad() tells them
  // apart.
  if (In.bad()) throw std::runtime_error(FPath + ": " + std::strerror(errno));
  if (!HeaderSeen) throw std::runtime_error(FPath + ": empty, not a permanent memory file");
  for (int A = 0; A < PermanentCount; ++A)
    if (!Seen[A]) throw std::runtime_error(FPath + ": register " + std::to_string(A) + " is missing");
  return Values;
}

std::string TEepromFile::Save(const std::vector<std::uint16_t>& Values) const {
  std::ostringstream S;
  S << "# The simulated controller's permanent memory: holding registers 0.." << PermanentCount - 1 << "\n"
    << Header << "\n";
  const std::map<int, std::string> N = Names();
  // Values must hold PermanentCount entries, since Load refuses a file with more or fewer.
  for (std::size_t A = 0; A < Values.size(); ++A) {
    S << A << " " << Values[A];
    if (const auto It = N.find(static_cast<int>(A)); It != N.end()) S << "  # " << It->second;
    S << "\n";
  }
  const std::string Text = S.str();
  // The temporary shares the target's directory, as rename cannot cross file systems; the PID
  // keeps two processes off one temporary.
  const std::string Tmp = FPath + ".tmp" + std::to_string(getpid());
  const int Fd = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return "cannot create " + Tmp + ": " + std::strerror(errno);
  std::size_t Done = 0;
  // write may take only part of the text, so the loop goes on from Done.
  while (Done < Text.size()) {
    const ssize_t W = write(Fd, Text.data() + Done, Text.size() - Done);
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) break;
    Done += static_cast<std::size_t>(W);
  }
  std::string Failure;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (Done < Text.size() || fsync(Fd) != 0) Failure = "cannot write " + Tmp + ": " + std::strerror(errno);
  if (close(Fd) != 0 && Failure.empty()) Failure = "cannot write " + Tmp + ": " + std::strerror(errno);
  if (Failure.empty() && rename(Tmp.c_str(), FPath.c_str()) != 0)
    Failure = "cannot replace " + FPath + ": " + std::strerror(errno);
  if (!Failure.empty()) unlink(Tmp.c_str());
  return Failure;
}

std::string TEepromFile::CheckWritable() const {
  // Creating and renaming need write and search permission on the directory, not on the file
  // itself.
  const std::string Dir = Directory(FPath);
  if (access(Dir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + Dir + ": " + std::strerror(errno);
  return {};
}

}  // namespace sim
