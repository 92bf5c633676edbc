// Files on numbered channels, in the forms the game's files are written in.
// Every file lies in the file directory (the current directory unless a test
// points it elsewhere) and names are matched there without regard to ASCII
// case. A failure the system does not foresee throws FileFailure (failure.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrak {

// Where files are looked up; "." at start. Tests point it at a temporary folder.
void SetFileDirectory(const std::string& directory);
const std::string& FileDirectory();
// The names of the file directory's entries ("." and ".." left out), unsorted.
std::vector<std::string> FileDirectoryEntries();

// The path of a file name in the file directory: an existing entry whose name
// equals it without regard to ASCII case keeps its own spelling (of several
// such entries, the first in byte order of their names); otherwise the name in
// upper case, as DOS stores names. The directory is read afresh at every call,
// unless a listing of it is kept (below). A name holding a '/' is a path, used
// as given (absolute, or relative to the file directory) without looking at
// letter case.
std::string ResolveFileName(const std::string& name);

// While a listing is kept (a night keeps one for its length; the lock below
// makes the run the only maintenance run writing the directory), the file
// directory is read once, at the first lookup, and the listing then follows
// the run's own creations, renames and deletions, so that a lookup costs the
// same however many files lie beside the game's. Changes that other programs
// make meanwhile are not seen until the listing is read again, the next
// night: a file another program creates under a spelling of its own (other
// than upper case) is not seen, its name resolving to the upper-case one, and
// one it deletes is still looked up under the spelling it had. Switching the listing on or off, or pointing the
// file directory elsewhere, drops what was read; with it off (the default),
// every lookup reads the directory afresh.
void KeepFileDirectoryListing(bool keep);

enum class FileMode {
  Input,   // read text from the start; the file must exist
  Output,  // create or empty the file, write text
  Append,  // create when missing, write text after the end
  Binary,  // read and write bytes at any position; a missing file is created empty
};

constexpr int kMaxChannel = 255;
// Each channel reads and writes its file through a buffer of this size.
constexpr std::size_t kChannelBufferSize = 64 * 1024;

// The channel (1 to 255) must not be open: another channel number, an open
// channel, an empty name or one holding a NUL throws. Input of a missing file
// throws ("File not found"), as does opening a directory.
//
// Output creates the file afresh (whatever stood at the name is removed
// first) and Append and Binary create a missing file exclusively, so a file
// the run writes is never written through a link (Append refuses a link);
// Input and Binary open without blocking and take only a regular file
// (Binary reads through a link, or a file it may only read, read-only).
// Anything else at the name throws ("not a regular file (a FIFO)"). A file
// that cannot be created for want of permission names its directory too. A path
// of the caller's own (a name holding a '/') is opened as it stands, a device
// included; Output empties what is there.
void OpenFile(const std::string& name, FileMode mode, int channel);
// A channel that is not open is left alone.
void CloseFile(int channel);
void CloseAllFiles();
// The same, dropping any failure of the closing: for cleaning up once a
// failure is already under way, so that it is the one reported.
void CloseFileQuietly(int channel) noexcept;
void CloseAllFilesQuietly() noexcept;

// Field and line reading (Input channels). Reading when nothing is left throws.
//  ReadField: blanks before the field skipped; a quoted field is the bytes up
//  to the next quote (line ends included), and the rest up to the comma or line
//  end after it is consumed and dropped; an unquoted field is the bytes up to
//  the next comma or line end, trailing blanks kept. A line end is CR LF, a
//  lone CR or a lone LF; the end of the file also ends a field.
std::string ReadField(int channel);
//  ReadLine: the bytes up to the next CR or LF; CR LF, a lone CR or a lone LF
//  is consumed. A last line without a line end is read up to the end of file.
std::string ReadLine(int channel);
// True when nothing is left to read. A byte 26 does not end a file.
bool AtEnd(int channel);

// A field line: each text in double quotes, joined by commas, then CR LF.
void WriteFields(int channel, const std::vector<std::string>& texts);

// A printed line: each item's text byte for byte, then its joiner: nothing, or a
// zone step (at least one blank, up to the first start of a 14-column print
// zone, columns 1, 15, 29, ..., beyond the current column; so a text that fills
// its zone to the last column is followed by a whole zone of blanks).
// CR LF at the end unless lineEnd is false, and the next call goes on with the
// same line. Each channel keeps its own column, 1 again after each line end.
enum class Joiner { None, Zone };
struct PrintItem {
  std::string text;
  Joiner after = Joiner::None;
};
void PrintToFile(int channel, const std::vector<PrintItem>& items, bool lineEnd = true);

// Binary positions: FilePosition is the count of bytes before the next one to
// be read or written (0 after opening, the length for Append), FileLength the
// file's size, bytes not yet written included.
long long FileLength(int channel);
long long FilePosition(int channel);
// The next count bytes; fewer at the end of the file.
std::string ReadBytes(int channel, long long count);
// count bytes from position (counted from 1); the position moves past them.
std::string ReadBytes(int channel, long long position, long long count);
// The bytes of the file from the position on that the channel holds in its
// buffer, reading the next ones when it holds none: empty only at the end of
// the file. Valid until the next operation on the channel; the position does
// not move (SkipBytes moves it past the bytes used).
std::string_view BufferedBytes(int channel);
// Moves the position past count bytes of those BufferedBytes gave.
void SkipBytes(int channel, std::size_t count);
// Writes the bytes at the position, as PrintToFile of one item without a line end.
void WriteBytes(int channel, std::string_view bytes);
// The next byte is read or written at position (from 1; FileLength + 1 is the end).
// A position below 1 throws; one beyond the end reads nothing, and a write there
// fills the gap with zero bytes.
void SeekTo(int channel, long long position);

// What stands at a name of the file directory: nothing, a regular file
// (directly or through a link), or something else (described in `what`: "a
// FIFO", "a link that leads nowhere", ...), which the run takes as missing.
enum class EntryKind { Missing, File, Other };
struct FileEntry {
  EntryKind kind;
  std::string what;
};
FileEntry FileEntryKind(const std::string& name);

// Which file stands at a name, and as it was: so that a file read once can be
// known unchanged later (the same file, size and modification time).
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::string& name);

// Writes buffered data of the channel and flushes the file to disk.
void SyncFile(int channel);
// Cuts the file of a writing channel to `length` bytes, after writing its
// buffered data; a position past the new end moves to it.
void TruncateFile(int channel, long long length);

// The lock that makes a run the only maintenance run working in the file
// directory: an flock on the directory itself. It dies with the process that
// holds it, so a run that was killed or lost power never blocks the next
// one, and nothing is created to hold it. A night takes it exclusively, a
// look that writes nothing shared; it is held until UnlockFileDirectory or
// the end of the process, and a child program does not inherit it.
struct DirectoryLock {
  enum Outcome { Locked, HeldElsewhere, Failed } outcome;
  long holder;  // HeldElsewhere: the holding process where it can be known, else 0
  int error;    // Failed: why
};
DirectoryLock LockFileDirectory(bool exclusive);
void UnlockFileDirectory();

// Flushes the file directory's entries to disk: the renames and deletions
// made so far survive a power cut.
void SyncFileDirectory();

// Throws when the file does not exist.
void DeleteFile(const std::string& name);
// Puts the file `from` in place of `to` in one step (rename). An existing `to`
// keeps its spelling. Both names lie in the file directory. Throws when `from`
// does not exist or the rename fails.
void RenameFile(const std::string& from, const std::string& to);

}  // namespace mrak
