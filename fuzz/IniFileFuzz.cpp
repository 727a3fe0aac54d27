// The profile reader: arbitrary text read, one key written, the whole copy
// saved and read again must give the same values; the names it gives twice
// are found without a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

namespace {

std::string Dir;

std::string Trim(const std::string& S) {
  const auto B = S.find_first_not_of(" \t");
  if (B == std::string::npos) return "";
  return S.substr(B, S.find_last_not_of(" \t") - B + 1);
}

// Section and key names worth asking for: whatever the text's lines could
// name. A name the file lacks must read as missing on both sides alike.
void Names(const std::string& Text, std::set<std::string>& Sections, std::set<std::string>& Keys) {
  std::size_t Pos = 0;
  while (Pos <= Text.size()) {
    std::size_t End = Text.find_first_of("\r\n", Pos);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Text.substr(Pos, End - Pos);
    const auto Open = Line.find('['), Close = Line.rfind(']');
    if (Open != std::string::npos && Close != std::string::npos && Close > Open)
      Sections.insert(Trim(Line.substr(Open + 1, Close - Open - 1)));
    const auto Eq = Line.find('=');
    if (Eq != std::string::npos) Keys.insert(Trim(Line.substr(0, Eq)));
    Pos = End + 1;
  }
}

std::string Piece(fuzz::TFuzzInput& In) {
  std::string S;
  for (int N = In.Byte() % 12; N > 0; --N) S += static_cast<char>(In.Byte());
  return S;
}

void RemoveDir() {
  for (const char* Name : {"/first.ini", "/second.ini"}) unlink((Dir + Name).c_str());
  rmdir(Dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every save flushes to disk: in memory it costs little.
  char Shm[] = "/dev/shm/tarnvik-fuzz-ini-XXXXXX", Tmp[] = "/tmp/tarnvik-fuzz-ini-XXXXXX";
  const char* Made = mkdtemp(Shm);
  if (Made == nullptr) Made = mkdtemp(Tmp);
  if (Made == nullptr) std::abort();
  Dir = Made;
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  fuzz::TFuzzInput In(Data, Size);
  const std::string Section = Piece(In), Key = Piece(In), Value = Piece(In);
  const std::string Text = In.RestText();
  const std::string First = Dir + "/first.ini", Second = Dir + "/second.ini";
  std::ofstream(First, std::ios::binary | std::ios::trunc) << Text;

  TIniFile A(First);
  bool Written = true;
  try {
    A.WriteString(Section, Key, Value);
  } catch (const Exception&) {
    Written = false;
  }
  if (Written) FUZZ_CHECK(A.ReadString(Section, Key, "\x01") == Trim(Value));

  {
    std::ofstream Out(Second, std::ios::binary | std::ios::trunc);
    Out << A.Text();
  }
  TIniFile B(Second);
  // The atomic save writes what the plain write did. (The text itself may
  // change its line ending: the first line sets the file's.)
  A.UpdateFile();
  TIniFile C(First);
  FUZZ_CHECK(C.Text() == B.Text());

  // A name given twice is told with its two lines, the first one first.
  for (const TIniFile::TDuplicate& D : TIniFile::FindDuplicates(Text))
    FUZZ_CHECK(D.FirstLine >= 1 && D.FirstLine < D.SecondLine && (D.IsSection || !D.Key.empty()));

  std::set<std::string> Sections{Section}, Keys{Key};
  Names(Text, Sections, Keys);
  for (const std::string& S : Sections) {
    FUZZ_CHECK(A.SectionExists(S) == C.SectionExists(S));
    for (const std::string& K : Keys) {
      FUZZ_CHECK(A.ValueExists(S, K) == C.ValueExists(S, K));
      FUZZ_CHECK(A.ReadString(S, K, "\x01") == C.ReadString(S, K, "\x01"));
      FUZZ_CHECK(B.ReadString(S, K, "\x01") == C.ReadString(S, K, "\x01"));
    }
  }
  return 0;
}
