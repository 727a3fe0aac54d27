/*
 * Keeps a settings file in memory as a list of lines, so that comments, blank lines and unknown
 * text survive a save. The constructor reads and splits the file once; lookups then scan the
 * lines, and writes change only the list until UpdateFile replaces the file. Section and key names
 * ignore ASCII case, and the first match wins. A failed read does not raise in the constructor: it
 * is remembered, and UpdateFile then refuses to save.
 */
#include "platform/IniFile.h"

#include <string_view>
#include <utility>

#include "platform/Exception.h"
#include "platform/FileStore.h"

namespace {

constexpr std::string_view Blanks = " \t";
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// Only spaces and tabs are cut, and text of nothing else gives an empty string. For two blanks, "a
// b" and one blank, First is 2 and the last kept index 4, so 3 characters remain.
std::string Trimmed(std::string_view S) {
  const std::size_t First = S.find_first_not_of(Blanks);
  if (First == std::string_view::npos) return {};
  return std::string(S.substr(First, S.find_last_not_of(Blanks) - First + 1));
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::string Content;
  FReadError = platform::ReadWholeFile(FFileName, MaxFileSize, Content, FExists, FReadFailure);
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
    // Without a line feed End is npos and the rest is taken whole, so an unended last line still
    // counts. A line feed at the very end adds no empty line.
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
    // The order of the tests matters: ";a=b" is a comment and "[a=b]" a section, though both hold
    // an equals sign. A line such as "=5", with no name before the sign, is kept as text but
    // cannot be looked up.
    if (!T.empty() && T[0] == ';') {
      // A comment, whatever it holds.
    } else if (!T.empty() && T[0] == '[' && Close != std::string::npos) {
      // Text after the first closing bracket is ignored: "[ Main ] x" names the section Main.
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

// Line numbers in the result count from 1. For the lines [A], x=1, X=2, [a], x=3 it reports key x
// at 2 and 3 and section A at 1 and 4; the last x lies below a repeated header and is not
// compared.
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
      // Read is true only after a header has been pushed, so Headers is not empty here.
      const std::string& Section = Lines[Headers.back()].Name;
      bool Again = false;
      for (const std::size_t K : Keys)
        if (SameName(Lines[K].Name, L.Name)) {
          Found.push_back({false, Section, Lines[K].Name, K + 1, I + 1});
          Again = true;
          break;
        }
      // Only the first of a name is remembered, so a third occurrence is reported against the
      // first, not the second.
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

// Only A to Z are folded, whatever the locale; other bytes, such as those of accented UTF-8
// letters, must match exactly.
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

// SectionLine must be a real index: npos plus one wraps to 0 and would search the keys above the
// first header.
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
  // The first equals sign ends the name, so "url = a=b" reads as "a=b". A key with nothing after
  // the sign gives an empty string, not Default.
  return Trimmed(std::string_view(Text).substr(Text.find('=') + 1));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  // Anything that would read back as different lines, another name or no name at all.
  const bool Valid = !Section.empty() && Trimmed(Section) == Section &&
                     Section.find_first_of("]\r\n") == std::string::npos && !Key.empty() &&
                     Trimmed(Key) == Key && Key.find_first_of("=\r\n") == std::string::npos &&
                     Key[0] != ';' && Key[0] != '[' && Value.find_first_of("\r\n") == std::string::npos;
  // Checked before any change, so a refused write leaves the lines as they were.
  if (!Valid) Fail();
  const std::size_t S = FindSection(Section);
  if (S == std::string::npos) {
    FLines.push_back({"[" + Section + "]", TLine::lkSection, Section});
    FLines.push_back({Key + "=" + Value, TLine::lkKey, Key});
    return;
  }
  // The line is rebuilt, not patched: " x = 1" set to 2 becomes "x=2", without its blanks.
  if (const std::size_t K = FindKey(S, Key); K != std::string::npos) {
    // The name keeps the spelling the file gave it.
    FLines[K].Text = FLines[K].Name + "=" + Value;
    return;
  }
  // The new key goes below the section's last key, ahead of blank lines or comments that trail it,
  // or right below the header when there is no key.
  std::size_t After = S;
  for (std::size_t I = S + 1; I < FLines.size() && FLines[I].Kind != TLine::lkSection; ++I)
    if (FLines[I].Kind == TLine::lkKey) After = I;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(After) + 1,
                {Key + "=" + Value, TLine::lkKey, Key});
}

// Each line gets an ending, also a last one that had none, and a file of mixed endings comes out
// with that of its first ended line.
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
  // A missing file sets no read failure, so the first save creates it.
  if (!platform::ReplaceWholeFile(FFileName, Text())) Fail();
}
