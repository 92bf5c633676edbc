/*
 * Keeps a journal of what a night changes in the game directory, together with the old files, so
 * that the changes can be undone. StartKeptSet puts a new one-line list in place and turns keeping
 * on; the functions that keep a state then write the facts of a change to the list and flush them
 * before their caller makes it. They share TheNightKeeping(), whose covered names tell which
 * states before the night are already recorded. ReadKeptSet goes the other way: it checks the seal
 * of each line and folds the facts into one KeptFile for each name.
 */
#include "util/kept_set.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/channels.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/kept_set.h"
#include "platform/system_calls.h"
#include "util/channel_numbers.h"
#include "util/file_utils.h"
#include "util/working_file.h"

namespace mrak {

namespace {

// The content hash: 64 bits over the bytes eight at a time, then their
// count, mixed at the end. It tells a file the game wrote after the night
// from the one the night left, not a forgery.
// A digest as the list writes it: 16 hex digits.
std::string Hex(const ContentHasher& hasher) {
  // Sixteen digits and the closing NUL. The zero padding keeps digests equal in length, so they
  // can be compared as text: 0x2a is written as fourteen zeros and "2a".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", hasher.Value());
  return text;
}

constexpr std::size_t kHashBlock = 256 * 1024;

// Names in the list: bytes from '!' to '~' but '%' stand as they are, the
// rest as %XX, so that a field never holds a blank or a line end.
std::string Encoded(const std::string& name) {
  std::string text;
  // The byte is taken as unsigned so that those above 127 fail the range test and print as two
  // digits. "a b%" becomes "a%20b%25".
  for (unsigned char c : name) {
    if (c > ' ' && c < 127 && c != '%') {
      text += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      text += code;
    }
  }
  return text;
}

// The inverse of Encoded. A list line whose name does not decode is refused by ReadFact.
std::optional<std::string> Decoded(const std::string& text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    // Both digits must be there: in "A%2" the '%' is at 1 and 1 + 2 reaches the size 3, so the
    // text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    if (std::sscanf(text.substr(i + 1, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
    name += static_cast<char>(value);
    i += 2;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  // An empty field would be hard to tell from a stray blank, so no bytes are written as "-", which
  // Unhex turns back.
  return text.empty() ? "-" : text;
}

std::optional<std::string> Unhex(const std::string& text) {
  if (text == "-") return std::string();
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// A line of the list with its check after " *".
std::string Sealed(const std::string& line) { return line + " *" + ContentHash(line); }

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  // The "<=" lets a text that is empty or ends in a blank give a last, empty field. The result
  // therefore holds at least one field, which ReadFact relies on when it takes f[0].
  for (std::size_t start = 0; start <= line.size();) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool ToNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number fail. The whole field must be the number: "12x" stops at 'x' and is refused.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Without a '/', rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string EntryName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder's path as the file services take it (a path, not a name looked up without case).
const std::string kFolderPath = "./" + kKeptSetFolder;

// The kept folder's entries flushed to disk, a failure told by the folder's name.
void SyncKeptFolder() {
  try {
    SyncDirectoryOf(kKeptSetList);
  } catch (const FileFailure& failure) {
    throw FileFailure(kKeptSetFolder, failure.reason(), failure.error());
  }
}

void Record(const std::vector<std::string>& lines) {
  // With nothing to tell, as when no target of a batch is kept, the list is not even opened.
  if (lines.empty()) return;
  OpenFile(kKeptSetList, FileMode::Append, kKeptSetChannel);
  try {
    for (const std::string& line : lines) PrintToFile(kKeptSetChannel, {{Sealed(line)}});
    // One flush covers the whole batch. Its failure must reach the caller, who may make the change
    // only once this function has returned.
    SyncFile(kKeptSetChannel);
  } catch (...) {
    CloseFileQuietly(kKeptSetChannel);
    throw;
  }
  CloseFile(kKeptSetChannel);
}

// The line of a name's state before the night: the file kept (linked or
// copied into the folder, which then needs its entries flushed), or none.
std::string KeepBefore(const std::string& name, bool& folderChanged) {
  NightKeeping& keeping = TheNightKeeping();
  keeping.covered.insert(name);
  const std::optional<FileIdentity> identity = IdentifyFile(name);
  const std::optional<FileOwner> owner = OwnerOf(name);
  if (!identity || !owner || FileEntryKind(name).kind != EntryKind::File) return "none " + Encoded(name);
  // With set 7 and the counter at 3, A.DAT is kept as "7-3-A.DAT". The counter keeps the names of
  // one set apart, and the set number keeps them apart from leftovers of earlier sets.
  const std::string kept =
      std::to_string(keeping.set) + "-" + std::to_string(keeping.nextFile++) + "-" + EntryName(name);
  const std::string keptPath = kKeptSetFolder + "/" + kept;
  // A link is enough because the change to come renames over the name or deletes it, and neither
  // writes into the old file. A copy is a new file, so it has to be given the owner of the old
  // one.
  if (!LinkFile(name, keptPath)) {
    const CopyOutcome copy = CopyFile(name, keptPath);
    if (copy.code != 0) throw FileFailure(keptPath, FailureReason(copy.error), copy.error);
    KeepOwnership(keptPath, name);
  }
  folderChanged = true;
  // ReadFact expects exactly these eight fields in this order, with the five numbers last; change
  // both together.
  return "kept " + Encoded(name) + " " + Encoded(kept) + " " + std::to_string(identity->size) + " " +
         std::to_string(identity->modifiedNs) + " " + std::to_string(owner->owner) + " " +
         std::to_string(owner->group) + " " + std::to_string(owner->mode);
}

std::string LeftLine(const std::string& name, const std::string& replacement) {
  // The facts are read from the replacement but told under the target's name. A rename keeps
  // device, inode, size and modification time, so they hold for the target afterwards, provided
  // nothing writes to the replacement in between.
  const std::optional<FileIdentity> left = IdentifyFile(replacement);
  const std::optional<std::string> hash = FileContentHash(replacement);
  if (!left || !hash) throw FileFailure(replacement, "File not found");
  return "left " + Encoded(name) + " " + std::to_string(left->device) + " " + std::to_string(left->inode) + " " +
         std::to_string(left->size) + " " + std::to_string(left->modifiedNs) + " " + *hash;
}

bool Kept(const std::string& name) { return name.find('/') == std::string::npos && TheNightKeeping().on; }

// Reads one sealed line into the set; false when it is not one.
bool ReadFact(const std::string& sealed, KeptSet& set, std::map<std::string, std::size_t>& index) {
  // No field holds a blank, so the last " *" is the one Sealed put there, even when a name
  // contains '*'. A torn line either lacks it or does not match its hash.
  const std::size_t mark = sealed.rfind(" *");
  if (mark == std::string::npos || ContentHash(sealed.substr(0, mark)) != sealed.substr(mark + 2)) return false;
  const std::vector<std::string> f = Fields(sealed.substr(0, mark));
  const std::string& kind = f[0];
  if (kind == "set") {
    // DateTimeText() supplies the last two of the four fields, the date and the time.
    if (f.size() != 4 || !ToNumber(f[1], set.number)) return false;
    set.date = f[2];
    set.time = f[3];
    return true;
  }
  if (f.size() < 2) return false;
  const std::optional<std::string> name = Decoded(f[1]);
  if (!name) return false;
  // The index holds positions and not pointers, since push_back may move the files in memory.
  const auto found = index.find(*name);
  const bool first = found == index.end();
  if (first) {
    index[*name] = set.files.size();
    set.files.push_back(KeptFile{});
    set.files.back().name = *name;
  }
  // For a new name found is still end(), so its entry is the one just added at the back.
  KeptFile& file = set.files[first ? set.files.size() - 1 : found->second];
  long long numbers[5] = {};
  // It does not check that the fields exist: each branch must test f.size() before calling it.
  const auto numbersFrom = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!ToNumber(f[from + i], numbers[i])) return false;
    }
    return true;
  };
  // A name's state before the night is its first fact; a later one changes nothing.
  if (kind == "kept") {
    const std::optional<std::string> kept = f.size() == 8 ? Decoded(f[2]) : std::nullopt;
    // A '/' is refused so that the kept path cannot lead out of the folder. The checks come before
    // the test for a first fact, so a malformed repeat still fails.
    if (!kept || kept->find('/') != std::string::npos || !numbersFrom(3, 5)) return false;
    if (!first) return true;
    file.before = KeptFile::Before::File;
    file.kept = kKeptSetFolder + "/" + *kept;
    file.size = numbers[0];
    file.modifiedNs = numbers[1];
    file.owner = FileOwner{static_cast<unsigned>(numbers[2]), static_cast<unsigned>(numbers[3]),
                           static_cast<unsigned>(numbers[4])};
    return true;
  }
  if (kind == "none") {
    if (f.size() != 2) return false;
    if (first) file.before = KeptFile::Before::Missing;
    return true;
  }
  if (kind == "log") {
    if (f.size() != 4 || !numbersFrom(2, 2)) return false;
    if (!first) return true;
    file.before = KeptFile::Before::Log;
    file.size = numbers[0];
    file.modifiedNs = numbers[1];
    return true;
  }
  // The state the night left is its last fact.
  if (kind == "left") {
    if (f.size() != 7 || !numbersFrom(2, 4)) return false;
    file.after = KeptFile::After::File;
    file.left = FileIdentity{static_cast<unsigned long long>(numbers[0]), static_cast<unsigned long long>(numbers[1]),
                             numbers[2], numbers[3], std::nullopt};
    file.hash = f[6];
    return true;
  }
  if (kind == "gone") {
    if (f.size() != 2) return false;
    file.after = KeptFile::After::Missing;
    return true;
  }
  if (kind == "logleft") {
    // Each line carries only its own bytes, while its end and hash cover all the night has
    // appended so far. Appending "A" and then "BC" to a log of 10 bytes gives ends 11 and 13, and
    // the reader joins the bytes to "ABC".
    const std::optional<std::string> bytes = f.size() == 5 ? Unhex(f[4]) : std::nullopt;
    if (!bytes || !numbersFrom(2, 1)) return false;
    file.after = KeptFile::After::Log;
    file.logEnd = numbers[0];
    file.hash = f[3];
    file.appended += *bytes;
    return true;
  }
  // A kind without a branch above makes its line unreadable, so a new kind written to the list
  // needs one here.
  return false;
}

// A missing file about to be created empty by a channel.
void KeepBeforeCreatingEmpty(const std::string& name) {
  if (name.find('/') != std::string::npos) return;
  const std::string entry = EntryName(ResolveFileName(name));
  std::vector<std::string> lines;
  // Stays false for a missing name: KeepBefore then gives a "none" line and puts nothing in the
  // folder, so no flush of the folder is needed.
  bool folderChanged = false;
  if (!TheNightKeeping().covered.count(entry)) lines.push_back(KeepBefore(entry, folderChanged));
  // The zeros keep the line at the seven fields ReadFact asks for.
  lines.push_back("left " + Encoded(entry) + " 0 0 0 0 " + ContentHash(""));
  Record(lines);
}

}  // namespace

// This is also the seal of the list's lines, so a change to the hash makes lists already on disk
// read as damaged.
std::string ContentHash(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Add(bytes.data(), bytes.size());
  return Hex(hasher);
}

std::optional<std::string> FileContentHash(const std::string& name) {
  // Static to keep a quarter of a mebibyte off the stack. Calls share it, so two must not run at
  // the same time.
  static char block[kHashBlock];
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
  const int fd = sys::Open(ResolveFileName(name), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FileFailure(name, FailureReason(errno), errno);
  }
  ContentHasher hasher;
  for (;;) {
    const ssize_t n = sys::Read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because closing may change errno.
      const int error = errno;
      sys::Close(fd);
      throw FileFailure(name, FailureReason(error), error);
    }
    if (n == 0) break;
    hasher.Add(block, static_cast<std::size_t>(n));
  }
  sys::Close(fd);
  return Hex(hasher);
}

KeptSetReading ReadKeptSet(KeptSet& set, std::string& why) {
  set = KeptSet{};
  if (FileEntryKind(kKeptSetList).kind != EntryKind::File) return KeptSetReading::Missing;
  const std::string text = ReadWholeFile(kKeptSetList, kKeptSetChannel);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    // A last line without its line end is still taken; its seal decides whether it counts.
    if (!ended) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ReadFact(lines[i], set, index)) continue;
    // The last line may be one a power cut tore: the change it covers was never made.
    if (i + 1 == lines.size() && i > 0) break;
    why = kKeptSetList + " line " + std::to_string(i + 1) + " is damaged";
    set = KeptSet{};
    return KeptSetReading::Damaged;
  }
  // An empty list comes here without a line read, as does one whose facts include no "set" line.
  if (set.date.empty()) {
    why = kKeptSetList + " does not begin with its night";
    set = KeptSet{};
    return KeptSetReading::Damaged;
  }
  return KeptSetReading::Whole;
}

std::optional<KeptSet> StartKeptSet() {
  // Keeping goes on again only at the end, once the new list is in place. When no sets are wanted
  // it stays off and the folder is not touched.
  StopKeptSet();
  if (!KeptSetsWanted()) return std::nullopt;
  if (MakeFolder(kFolderPath)) {
    try {
      SyncFileDirectory();
    } catch (const FileFailure& failure) {
      throw FileFailure(kKeptSetFolder, failure.reason(), failure.error());
    }
  }
  KeptSet previous;
  std::string why;
  // Read now, since putting the new list in place overwrites the old one. After a whole set 41
  // comes 42; after a missing or damaged one the count begins again at 1.
  const bool whole = ReadKeptSet(previous, why) == KeptSetReading::Whole;
  const long long number = whole ? previous.number + 1 : 1;
  WorkingFile list(kKeptSetList);
  list.Open(kKeptSetChannel);
  PrintToFile(kKeptSetChannel, {{Sealed("set " + std::to_string(number) + " " + DateTimeText())}});
  try {
    list.PutInPlace();
  } catch (const FileFailure& failure) {
    // The folder's entries could not be flushed: told by the folder's name.
    if (failure.file().front() == '/') throw FileFailure(kKeptSetFolder, failure.reason(), failure.error());
    throw;
  }
  // The previous set is gone with its list: its files, and any a stopped
  // night left, go too.
  bool removed = false;
  // The old files go only after the old list. A stop in between leaves files no list names, where
  // the reverse order could leave a list naming files that are gone.
  for (const std::string& entry : FolderEntries(kFolderPath)) {
    if (entry == EntryName(kKeptSetList)) continue;
    try {
      DeleteFile(kKeptSetFolder + "/" + entry);
      removed = true;
    } catch (const FileFailure&) {
      // One that cannot be removed is never named by the new list.
    }
  }
  if (removed) SyncKeptFolder();
  NightKeeping& keeping = TheNightKeeping();
  keeping.on = true;
  keeping.set = number;
  SetCreationKeeper(KeepBeforeCreatingEmpty);
  if (!whole) return std::nullopt;
  // The facts are the previous night's, but the kept paths in them name files that the loop above
  // has removed.
  return previous;
}

void StopKeptSet() { StopNightKeeping(); }

void KeepBeforeReplacing(const std::vector<std::pair<std::string, std::string>>& targetsAndReplacements) {
  std::vector<std::string> lines;
  bool folderChanged = false;
  for (const auto& [target, replacement] : targetsAndReplacements) {
    if (!Kept(target)) continue;
    // The resolved spelling is the key, so a file the callers spell in two ways is kept once.
    const std::string name = EntryName(ResolveFileName(target));
    if (!TheNightKeeping().covered.count(name)) lines.push_back(KeepBefore(name, folderChanged));
    // Added on each call, even for a covered name: a file replaced twice has one state before and
    // two "left" lines, of which the reader uses the last.
    lines.push_back(LeftLine(name, replacement));
  }
  // The kept files' entries reach the disk before the lines that name them, so the list cannot
  // point at a file a power cut lost.
  if (folderChanged) SyncKeptFolder();
  Record(lines);
}

void KeepBeforeRemoving(const std::string& name) {
  if (!Kept(name)) return;
  const std::string entry = EntryName(ResolveFileName(name));
  std::vector<std::string> lines;
  bool folderChanged = false;
  if (!TheNightKeeping().covered.count(entry)) lines.push_back(KeepBefore(entry, folderChanged));
  lines.push_back("gone " + Encoded(entry));
  if (folderChanged) SyncKeptFolder();
  Record(lines);
}

void KeepBeforeAppending(const std::string& log, std::string_view bytes) {
  // Something other than a file at the name: the append fails, and changes nothing.
  if (!Kept(log) || FileEntryKind(log).kind == EntryKind::Other) return;
  const std::string name = EntryName(ResolveFileName(log));
  NightKeeping& keeping = TheNightKeeping();
  std::vector<std::string> lines;
  auto found = keeping.logs.find(name);
  // A log is appended to in place, so a hard link would grow along with it. Its old length and the
  // appended bytes are recorded instead, and only the first append of the night writes the "log"
  // line.
  if (found == keeping.logs.end()) {
    KeptLog kept;
    if (const std::optional<FileIdentity> identity = IdentifyFile(name)) {
      kept.length = identity->size;
      kept.modifiedNs = identity->modifiedNs;
    }
    found = keeping.logs.emplace(name, kept).first;
    keeping.covered.insert(name);
    lines.push_back("log " + Encoded(name) + " " + std::to_string(kept.length) + " " + std::to_string(kept.modifiedNs));
  }
  KeptLog& kept = found->second;
  kept.appended.append(bytes);
  // A log the night creates has length -1, which counts as 0 here: five bytes appended give the
  // end 5.
  const long long end = std::max(kept.length, 0LL) + static_cast<long long>(kept.appended.size());
  lines.push_back("logleft " + Encoded(name) + " " + std::to_string(end) + " " + ContentHash(kept.appended) + " " +
                  Hex(bytes));
  Record(lines);
}

void DropKeptSet() {
  // The list goes first and is flushed, so a stop during the deletions below leaves a folder that
  // reads as having no set.
  if (FileEntryKind(kKeptSetList).kind != EntryKind::Missing) {
    DeleteFile(kKeptSetList);
    SyncKeptFolder();
  }
  // Unlike in StartKeptSet, a failure here goes to the caller, as the folder must be empty before
  // it can be removed.
  for (const std::string& entry : FolderEntries(kFolderPath)) DeleteFile(kKeptSetFolder + "/" + entry);
  RemoveFolder(kFolderPath);
  SyncFileDirectory();
}

}  // namespace mrak
