#pragma once

#include <cstddef>
#include <string>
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

  // A file that does not exist, or cannot be read, reads as one without keys.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }
  // Why the file could not be read ("Permission denied", "File too large"
  // ...); empty when it was read or does not exist.
  const std::string& ReadFailure() const { return FReadFailure; }
  // The file holds NUL bytes: whatever it is, it is no text.
  bool Binary() const { return FBinary; }
  // There was a file to read (a save may create one that was not).
  bool Exists() const { return FExists; }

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
};
