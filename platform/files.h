// Files on numbered channels, in the forms the game's files are written in.
// Every file lies in the file directory (the current directory unless a test
// points it elsewhere) and names are matched there without regard to ASCII
// case. A failure the system does not foresee throws FileFailure (failure.h).
#pragma once

#include <string>
#include <vector>

namespace mrak {

// Where files are looked up; "." at start. Tests point it at a temporary folder.
void SetFileDirectory(const std::string& directory);
const std::string& FileDirectory();

// The path of a file name in the file directory: an existing entry whose name
// equals it without regard to ASCII case keeps its own spelling (of several
// such entries, the first in byte order of their names); otherwise the name in
// upper case, as DOS stores names. The name must not hold a '/'.
std::string ResolveFileName(const std::string& name);

enum class FileMode {
  Input,   // read text from the start; the file must exist
  Output,  // create or empty the file, write text
  Append,  // create when missing, write text after the end
  Binary,  // read and write bytes at any position; a missing file is created empty
};

constexpr int kMaxChannel = 255;

// The channel (1 to 255) must not be open.
void OpenFile(const std::string& name, FileMode mode, int channel);
// A channel that is not open is left alone.
void CloseFile(int channel);
void CloseAllFiles();

// Field and line reading (Input channels). Reading when nothing is left throws.
//  ReadField: blanks before the field skipped; a quoted field is the bytes up
//  to the next quote, and the rest up to the comma or line end after it is
//  consumed; an unquoted field is the bytes up to the next comma or line end,
//  trailing blanks kept. A line end is CR LF, a lone CR or a lone LF.
std::string ReadField(int channel);
//  ReadLine: the bytes up to the next CR or LF; CR LF, a lone CR or a lone LF
//  is consumed. A last line without a line end is read up to the end of file.
std::string ReadLine(int channel);
// True when nothing is left to read. A byte 26 does not end a file.
bool AtEnd(int channel);

// A field line: each text in double quotes, joined by commas, then CR LF.
void WriteFields(int channel, const std::vector<std::string>& texts);

// A printed line: each item's text byte for byte, then its joiner: nothing, or a
// zone step (blanks up to the next 14-column print zone; a text that ends at a
// zone's last column or beyond steps to the zone after the next boundary).
// CR LF at the end unless lineEnd is false; each channel keeps its own column.
enum class Joiner { None, Zone };
struct PrintItem {
  std::string text;
  Joiner after = Joiner::None;
};
void PrintToFile(int channel, const std::vector<PrintItem>& items, bool lineEnd = true);

// Binary positions: FilePosition is the count of bytes before the next one to
// be read or written (0 after opening), FileLength the file's size.
long long FileLength(int channel);
long long FilePosition(int channel);
// The next count bytes; fewer at the end of the file.
std::string ReadBytes(int channel, long long count);
// count bytes from position (counted from 1); the position moves past them.
std::string ReadBytes(int channel, long long position, long long count);
// The next byte is read or written at position (from 1; FileLength + 1 is the end).
void SeekTo(int channel, long long position);

// Writes buffered data of the channel and flushes the file to disk.
void SyncFile(int channel);

// Throws when the file does not exist.
void DeleteFile(const std::string& name);
// Puts the file `from` in place of `to` in one step (rename). An existing `to`
// keeps its spelling. Both names lie in the file directory.
void RenameFile(const std::string& from, const std::string& to);

// Fault injection for tests: every operation that reaches the operating system
// through platform/ or util/ (open, read, write, sync, close, rename, delete,
// stat, time stamp) counts as one file operation. When operation number
// `operation` (from 1) is reached it fails with errno `error` instead.
void InjectFileFault(long long operation, int error);
void ClearFileFault();
long long FileOperationCount();
void ResetFileOperationCount();
// Called by platform/ and util/ before each such operation: the errno to
// simulate, or 0 to go ahead.
int NextFileOperationFault();

}  // namespace mrak
