#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A profile file held in memory: "[Section]" lines and key=value lines below
// them, section and key names matched without regard to ASCII case. Reading
// takes the whole file at construction; writes change the memory copy only,
// and UpdateFile puts the whole copy back in one atomic replacement. Lines
// it does not understand (comments, blank lines) stay as they are.
class TIniFile {
 public:
  // A profile file is small: a larger one is refused unread rather than
  // held in memory.
  static constexpr std::size_t MaxFileSize = 1024 * 1024;

  // A name given twice, of which reading sees only the first: a section
  // header again (the keys below it are never read), or a key again within
  // the section that is read. Names are compared as reading compares them.
  struct TDuplicate {
    bool IsSection = false;
    std::string Section;                        // as the first header spells it
    std::string Key;                            // as its first line spells it; empty for a section
    std::size_t FirstLine = 0, SecondLine = 0;  // from 1
  };
  // Those of the text Content, in the order of their second lines.
  static std::vector<TDuplicate> FindDuplicates(std::string_view Content);
  // Whether two section or key names are the same to reading: ASCII letters
  // in any case, every other byte as it is.
  static bool SameName(std::string_view A, std::string_view B);

  // A file that does not exist, or cannot be read, reads as one without keys.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }
  // Why the file could not be read ("Permission denied", "File too large"
  // ...); empty when it was read or does not exist.
  const std::string& ReadFailure() const { return FReadFailure; }
  // The system's error number behind ReadFailure; 0 when there is none (a
  // device or a FIFO given as the file, for one).
  int ReadError() const { return FReadError; }
  // The file holds NUL bytes: whatever it is, it is no text.
  bool Binary() const { return FBinary; }
  // There was a file to read (a save may create one that was not).
  bool Exists() const { return FExists; }
  // The names the file gave twice when it was read.
  const std::vector<TDuplicate>& Duplicates() const { return FDuplicates; }

  // The value of Key in Section (blanks around it dropped), or Default when
  // the key is missing. A key with nothing after "=" is present and empty.
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Key) const;

  // Replaces the key's value where it stands; a missing key goes after the
  // last key of its section, a missing section at the end of the file. Names
  // or values that would break the line layout raise "Unable to write to <file>".
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);

  // The content as it would be written.
  std::string Text() const;

  // Replaces the file with Text(): a temporary file beside the target,
  // flushed to disk, given the old file's mode, then renamed over it; a
  // symbolic link keeps pointing where it did. A target that is not a
  // writable regular file, or a file that existed but could not be read,
  // raises "Unable to write to <file>" and leaves everything as it was.
  // Temporaries left by saves that were killed half way are removed.
  void UpdateFile() const;

 private:
  struct TLine {
    std::string Text;
    enum { lkOther, lkSection, lkKey } Kind = lkOther;
    std::string Name;  // section or key name, blanks dropped
  };

  // Content as lines; Eol the line ending of its first line, HasBom whether it
  // starts with one.
  static std::vector<TLine> Split(std::string_view Content, bool& HasBom, std::string& Eol);
  static std::vector<TDuplicate> DuplicatesIn(const std::vector<TLine>& Lines);

  // Index of the header line of Section, or npos.
  std::size_t FindSection(const std::string& Section) const;
  // Index of Key's line below the header at SectionLine, or npos.
  std::size_t FindKey(std::size_t SectionLine, const std::string& Key) const;
  [[noreturn]] void Fail() const;

  std::string FFileName;
  std::vector<TLine> FLines;
  std::string FEol = "\n";
  bool FBom = false;
  bool FBinary = false;
  bool FExists = false;
  std::string FReadFailure;
  int FReadError = 0;
  std::vector<TDuplicate> FDuplicates;
};
