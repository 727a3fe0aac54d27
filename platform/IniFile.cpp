#include "platform/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/Exception.h"

namespace {

constexpr std::string_view Blanks = " \t";
constexpr std::string_view Bom = "\xEF\xBB\xBF";
// Hex digits of the random part of a temporary's name.
constexpr std::size_t TempTagLength = 12;

std::string Trimmed(std::string_view S) {
  const std::size_t First = S.find_first_not_of(Blanks);
  if (First == std::string_view::npos) return {};
  return std::string(S.substr(First, S.find_last_not_of(Blanks) - First + 1));
}

std::string DirName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string Join(const std::string& Dir, const std::string& Name) {
  return Dir == "/" ? "/" + Name : Dir + "/" + Name;
}

// Root may write anything; a file or directory nobody may write counts as read-only all the same.
bool Writable(const std::string& Path, const struct stat& St) {
  return (St.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Follows symbolic links from Path to the name that is to be replaced
// (which need not exist yet).
bool ResolveLinks(std::string Path, std::string& Target) {
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat St;
    if (::lstat(Path.c_str(), &St) != 0) {
      if (errno != ENOENT) return false;
      Target = Path;
      return true;
    }
    if (!S_ISLNK(St.st_mode)) {
      Target = Path;
      return true;
    }
    std::string Link(4096, '\0');
    const ssize_t N = ::readlink(Path.c_str(), Link.data(), Link.size());
    if (N <= 0 || static_cast<std::size_t>(N) >= Link.size()) return false;
    Link.resize(static_cast<std::size_t>(N));
    Path = Link[0] == '/' ? Link : Join(DirName(Path), Link);
  }
  return false;
}

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t N = ::write(Fd, Data.data(), Data.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Data.remove_prefix(static_cast<std::size_t>(N));
  }
  return true;
}

// The temporaries of one target: "." + stem + "." + pid + "." + tag + ".tmp".
std::string TempStem(const std::string& Base) {
  // Appended piece by piece: GCC 12's optimiser warns (wrongly) about overlap
  // in the chained operator+.
  std::string Stem = ".";
  Stem.append(Base, 0, 200);
  Stem += '.';
  return Stem;
}

std::string TempName(const std::string& Base) {
  static std::atomic<unsigned> Counter{0};
  const auto Now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long Mix =
      (Now * 0x9E3779B97F4A7C15ull) ^ (Counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
  char Tag[TempTagLength + 1];
  std::snprintf(Tag, sizeof Tag, "%012llx", Mix & 0xFFFFFFFFFFFFull);
  return TempStem(Base) + std::to_string(::getpid()) + "." + Tag + ".tmp";
}

// The pid in a temporary's name of Base, or 0 when Name is not one.
pid_t TempOwner(std::string_view Name, const std::string& Base) {
  const std::string Stem = TempStem(Base);
  constexpr std::string_view Suffix = ".tmp";
  if (Name.substr(0, Stem.size()) != Stem || Name.size() < Stem.size() + 2 + TempTagLength + Suffix.size() ||
      Name.substr(Name.size() - Suffix.size()) != Suffix)
    return 0;
  Name.remove_prefix(Stem.size());
  Name.remove_suffix(Suffix.size());
  const std::size_t Dot = Name.find('.');
  if (Dot == 0 || Dot == std::string_view::npos || Dot > 9 || Name.size() - Dot - 1 != TempTagLength)
    return 0;
  pid_t Pid = 0;
  for (std::size_t I = 0; I < Dot; ++I) {
    if (Name[I] < '0' || Name[I] > '9') return 0;
    Pid = Pid * 10 + (Name[I] - '0');
  }
  for (char C : Name.substr(Dot + 1))
    if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) return 0;
  return Pid;
}

// Temporaries whose saving process is gone were left by a save that was
// killed half way; those of live processes may still be in use.
void RemoveStaleTemporaries(const std::string& Dir, const std::string& Base) {
  DIR* D = ::opendir(Dir.c_str());
  if (D == nullptr) return;
  while (const dirent* E = ::readdir(D)) {
    const pid_t Owner = TempOwner(E->d_name, Base);
    if (Owner > 0 && Owner != ::getpid() && ::kill(Owner, 0) != 0 && errno == ESRCH)
      ::unlink(Join(Dir, E->d_name).c_str());
  }
  ::closedir(D);
}

void SyncDirectory(const std::string& Dir) {
  // The rename is done; a directory that cannot be flushed does not undo it.
  const int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

// The whole content of a regular file of at most MaxSize bytes into Content,
// or why it cannot be read into Failure (a missing file is not an error: it
// reads as nothing). Answers the failure's error number; 0 for one that has
// none.
int ReadWhole(const std::string& FileName, std::size_t MaxSize, std::string& Content, bool& Exists,
              std::string& Failure) {
  // Non-blocking, so that a FIFO given as the file cannot hang the open.
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  Exists = Fd >= 0 || errno != ENOENT;
  if (Fd < 0) {
    if (errno == ENOENT) return 0;
    Failure = std::strerror(errno);
    return errno;
  }
  int Error = 0;
  const auto Fail = [&Failure, &Error](int E) {
    Error = E;
    Failure = std::strerror(E);
  };
  struct stat St;
  if (::fstat(Fd, &St) != 0)
    Fail(errno);
  else if (S_ISDIR(St.st_mode))
    Fail(EISDIR);
  else if (!S_ISREG(St.st_mode))
    Failure = "Not a regular file";
  else if (static_cast<std::uintmax_t>(St.st_size) > MaxSize)
    Fail(EFBIG);
  char Buf[65536];
  while (Failure.empty()) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail(errno);
    if (N <= 0) break;
    Content.append(Buf, static_cast<std::size_t>(N));
    // It may have grown since it was looked at.
    if (Content.size() > MaxSize) Fail(EFBIG);
  }
  ::close(Fd);
  if (!Failure.empty()) Content.clear();
  return Error;
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::string Content;
  FReadError = ReadWhole(FFileName, MaxFileSize, Content, FExists, FReadFailure);
  FBinary = Content.find('\0') != std::string::npos;
  FLines = Split(Content, FBom, FEol);
  FDuplicates = DuplicatesIn(FLines);
}

std::vector<TIniFile::TLine> TIniFile::Split(std::string_view Rest, bool& HasBom, std::string& Eol) {
  std::vector<TLine> Lines;
  HasBom = Rest.substr(0, Bom.size()) == Bom;
  if (HasBom) Rest.remove_prefix(Bom.size());
  Eol = "\n";
  bool EolSeen = false;
  while (!Rest.empty()) {
    const std::size_t End = Rest.find('\n');
    std::string_view Text = Rest.substr(0, End);
    Rest.remove_prefix(End == std::string_view::npos ? Rest.size() : End + 1);
    const bool Cr = !Text.empty() && Text.back() == '\r';
    if (Cr) Text.remove_suffix(1);
    // The file's own line ending is kept for the lines written back.
    if (!EolSeen && End != std::string_view::npos) {
      EolSeen = true;
      Eol = Cr ? "\r\n" : "\n";
    }
    TLine L;
    L.Text = std::string(Text);
    const std::string T = Trimmed(Text);
    const std::size_t Close = T.find(']');
    const std::size_t Eq = T.find('=');
    if (!T.empty() && T[0] == ';') {
      // A comment, whatever it holds.
    } else if (!T.empty() && T[0] == '[' && Close != std::string::npos) {
      L.Kind = TLine::lkSection;
      L.Name = Trimmed(std::string_view(T).substr(1, Close - 1));
    } else if (Eq != std::string::npos && !Trimmed(std::string_view(T).substr(0, Eq)).empty()) {
      L.Kind = TLine::lkKey;
      L.Name = Trimmed(std::string_view(T).substr(0, Eq));
    }
    Lines.push_back(std::move(L));
  }
  return Lines;
}

std::vector<TIniFile::TDuplicate> TIniFile::DuplicatesIn(const std::vector<TLine>& Lines) {
  std::vector<TDuplicate> Found;
  // Header lines seen so far; keys of the section being read, while it is
  // the first of its name (those below a repeated header are never read).
  std::vector<std::size_t> Headers, Keys;
  bool Read = false;
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    const TLine& L = Lines[I];
    if (L.Kind == TLine::lkSection) {
      Keys.clear();
      Read = true;
      for (const std::size_t H : Headers)
        if (SameName(Lines[H].Name, L.Name)) {
          Found.push_back({true, Lines[H].Name, {}, H + 1, I + 1});
          Read = false;
          break;
        }
      if (Read) Headers.push_back(I);
    } else if (L.Kind == TLine::lkKey && Read) {
      const std::string& Section = Lines[Headers.back()].Name;
      bool Again = false;
      for (const std::size_t K : Keys)
        if (SameName(Lines[K].Name, L.Name)) {
          Found.push_back({false, Section, Lines[K].Name, K + 1, I + 1});
          Again = true;
          break;
        }
      if (!Again) Keys.push_back(I);
    }
  }
  return Found;
}

std::vector<TIniFile::TDuplicate> TIniFile::FindDuplicates(std::string_view Content) {
  bool HasBom = false;
  std::string Eol;
  return DuplicatesIn(Split(Content, HasBom, Eol));
}

bool TIniFile::SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

std::size_t TIniFile::FindSection(const std::string& Section) const {
  for (std::size_t I = 0; I < FLines.size(); ++I)
    if (FLines[I].Kind == TLine::lkSection && SameName(FLines[I].Name, Section)) return I;
  return std::string::npos;
}

std::size_t TIniFile::FindKey(std::size_t SectionLine, const std::string& Key) const {
  for (std::size_t I = SectionLine + 1; I < FLines.size() && FLines[I].Kind != TLine::lkSection; ++I)
    if (FLines[I].Kind == TLine::lkKey && SameName(FLines[I].Name, Key)) return I;
  return std::string::npos;
}

bool TIniFile::SectionExists(const std::string& Section) const {
  return FindSection(Section) != std::string::npos;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
  const std::size_t S = FindSection(Section);
  return S != std::string::npos && FindKey(S, Key) != std::string::npos;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  const std::size_t S = FindSection(Section);
  const std::size_t K = S == std::string::npos ? S : FindKey(S, Key);
  if (K == std::string::npos) return Default;
  const std::string& Text = FLines[K].Text;
  return Trimmed(std::string_view(Text).substr(Text.find('=') + 1));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  // Anything that would read back as different lines, another name or no name at all.
  const bool Valid = !Section.empty() && Trimmed(Section) == Section &&
                     Section.find_first_of("]\r\n") == std::string::npos && !Key.empty() &&
                     Trimmed(Key) == Key && Key.find_first_of("=\r\n") == std::string::npos &&
                     Key[0] != ';' && Key[0] != '[' && Value.find_first_of("\r\n") == std::string::npos;
  if (!Valid) Fail();
  const std::size_t S = FindSection(Section);
  if (S == std::string::npos) {
    FLines.push_back({"[" + Section + "]", TLine::lkSection, Section});
    FLines.push_back({Key + "=" + Value, TLine::lkKey, Key});
    return;
  }
  if (const std::size_t K = FindKey(S, Key); K != std::string::npos) {
    // The name keeps the spelling the file gave it.
    FLines[K].Text = FLines[K].Name + "=" + Value;
    return;
  }
  std::size_t After = S;
  for (std::size_t I = S + 1; I < FLines.size() && FLines[I].Kind != TLine::lkSection; ++I)
    if (FLines[I].Kind == TLine::lkKey) After = I;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(After) + 1,
                {Key + "=" + Value, TLine::lkKey, Key});
}

std::string TIniFile::Text() const {
  std::string Out = FBom ? std::string(Bom) : std::string();
  for (const TLine& L : FLines) {
    // A line ending in a carriage return of its own is read as a CRLF line
    // when a bare line feed follows: it goes back with a CRLF of its own.
    const bool OwnCr = !L.Text.empty() && L.Text.back() == '\r';
    Out += L.Text + (OwnCr ? std::string("\r\n") : FEol);
  }
  return Out;
}

void TIniFile::Fail() const { throw Exception("Unable to write to " + FFileName); }

void TIniFile::UpdateFile() const {
  // Replacing a file whose keys could not be read would lose them.
  if (!FReadFailure.empty()) Fail();
  std::string Target;
  if (!ResolveLinks(FFileName, Target)) Fail();
  struct stat Old;
  const bool Exists = ::lstat(Target.c_str(), &Old) == 0;
  if (!Exists && errno != ENOENT) Fail();
  if (Exists && (!S_ISREG(Old.st_mode) || !Writable(Target, Old))) Fail();
  const std::string Dir = DirName(Target), Base = BaseName(Target);
  struct stat DirSt;
  if (Base.empty() || ::stat(Dir.c_str(), &DirSt) != 0 || !S_ISDIR(DirSt.st_mode) || !Writable(Dir, DirSt))
    Fail();
  RemoveStaleTemporaries(Dir, Base);

  std::string Temp;
  int Fd = -1;
  for (int Try = 0; Try < 8 && Fd < 0; ++Try) {
    Temp = Join(Dir, TempName(Base));
    // A new file gets 0666 less the umask from the kernel.
    Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) Fail();
  bool Ok = WriteAll(Fd, Text());
  if (Ok && Exists) {
    // Ownership first: changing it may clear the set-id bits the mode restores.
    if (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid())
      if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
        // Not ours to give away; the file stays ours.
      }
    Ok = ::fchmod(Fd, Old.st_mode & 07777) == 0;
  }
  Ok = Ok && ::fsync(Fd) == 0;
  Ok = ::close(Fd) == 0 && Ok;
  Ok = Ok && ::rename(Temp.c_str(), Target.c_str()) == 0;
  if (!Ok) {
    ::unlink(Temp.c_str());
    Fail();
  }
  SyncDirectory(Dir);
}
