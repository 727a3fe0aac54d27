#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a settings file is read and replaced on this system. One source per
// system provides it (FileStorePosix.cpp, FileStoreWindows.cpp), chosen by
// the build.
namespace platform {

// The whole content of a regular file of at most MaxSize bytes into Content,
// or why it cannot be read into Failure (a missing file is not an error: it
// reads as nothing). Answers the failure's error number; 0 for one that has
// none.
int ReadWholeFile(const std::string& FileName, std::size_t MaxSize, std::string& Content, bool& Exists,
                  std::string& Failure);

// Replaces the file FileName names (through symbolic links) with Text in one
// step, so that a reader sees the old content or the new, never a mix; the
// file keeps its permissions. False when it cannot, and then the file is as
// it was.
bool ReplaceWholeFile(const std::string& FileName, std::string_view Text);

// A descriptor open for reading and writing at the end of FileName (made when
// missing), which no other writer can hold while it is open; -1 with errno
// when it cannot be had. Written with write(), closed with close().
int OpenHeldForAppend(const std::string& FileName);

}  // namespace platform
