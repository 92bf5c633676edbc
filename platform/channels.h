// Files on numbered channels, in the forms the game's files are written in:
// field lines, printed lines and plain lines, and bytes at positions. Names
// are resolved in the game directory (game_directory.h). A failure the system
// does not foresee throws FileFailure (failure.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/game_directory.h"  // FileIdentity

namespace mrak {

enum class FileMode {
  Input,   // read text from the start; the file must exist
  Output,  // create or empty the file, write text
  Append,  // create when missing, write text after the end
  Binary,  // read and write bytes at any position; a missing file is created empty
};

constexpr int kMaxChannel = 255;
// Each channel reads and writes its file through a buffer of this size. The
// fuzz programs build with a small one, so that inputs cross it many times.
#ifndef MRAK_CHANNEL_BUFFER_SIZE
#define MRAK_CHANNEL_BUFFER_SIZE (64 * 1024)
#endif
constexpr std::size_t kChannelBufferSize = MRAK_CHANNEL_BUFFER_SIZE;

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
// At the start of a file read as text: moves past a UTF-8 byte order mark
// (EF BB BF), which an editor of another system may have put there, and
// says whether there was one.
bool SkipByteOrderMark(int channel);
// The identity of the file open on the channel as it was when it was opened.
FileIdentity OpenedFileIdentity(int channel);
// Takes a digest of the bytes read from the file from now on; called before
// the first read (a player file, which the game may rewrite in place).
void DigestReads(int channel);
// The same, with the digest of the bytes read from it so far (from its
// start, in order, when DigestReads asked for it): once the file has been
// read to its end, it equals IdentifyFileContent of the file as long as
// nobody has changed a byte of it.
FileIdentity ReadFileIdentity(int channel);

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

// The whole content of a file read on the channel, which is closed again.
// Throws FileFailure when it cannot be read.
std::string ReadWholeFile(const std::string& name, int channel);

// Writes buffered data of the channel and flushes the file to disk.
void SyncFile(int channel);
// Cuts the channel's file to `length` bytes (never longer); the position
// moves back to the new end when it lay beyond it.
void TruncateFile(int channel, long long length);

}  // namespace mrak
