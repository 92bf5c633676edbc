// The kept set: what the last night changed in the game directory, kept in
// its folder (kKeptSetFolder) so that an undo can put it back. The folder
// holds the list of the set (SET) and the files the night replaced or
// removed, as they were: a hard link where the file system allows one, so
// that keeping them costs no copy, and a copy otherwise.
//
// The list is one line for each fact, each sealed with its own check: the
// state of a name before the night (a file, kept under a name of the folder,
// with its size, modification time, owner, group and mode; no file; a log's
// length and modification time), and the state the night left it in (the
// file's device, inode, size, modification time and content hash; no file;
// the end, content hash and bytes of what the night appended to a log; a file
// a channel creates empty has no device, inode or time the night can know
// before it creates it, and is told by its size and hash alone). Every
// fact is on the disk before the change it covers is made, so a night
// stopped at any moment leaves a set that covers exactly what it changed. A
// line torn by a power cut is the last, and covers a change that was never
// made. The night's first step puts its own list, empty, in place of the
// previous night's in one step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/game_directory.h"

namespace mrak {

// The list of the kept set, as a path of the file directory.
inline const std::string kKeptSetList = kKeptSetFolder + "/SET";

// The content hash of bytes, and of a whole file (nullopt when there is none
// at the name). 16 hex digits.
std::string ContentHash(std::string_view bytes);
std::optional<std::string> FileContentHash(const std::string& name);

// One name of the game directory as the set tells it.
struct KeptFile {
  std::string name;  // its spelling in the game directory
  enum class Before { Missing, File, Log } before = Before::Missing;
  std::string kept;            // File: the kept file, as a path of the file directory
  long long size = -1;         // File: its size; Log: its length (-1: the night created it)
  long long modifiedNs = 0;    // File, Log
  FileOwner owner;             // File
  enum class After { Unknown, Missing, File, Log } after = After::Unknown;
  FileIdentity left;           // File: the file as the night left it
  std::string hash;            // File: its content hash; Log: that of the bytes the night appended
  long long logEnd = 0;        // Log: the log's length when the night had appended them
  std::string appended;        // Log: those bytes
};

struct KeptSet {
  long long number = 0;  // one more than the previous night's
  std::string date;      // the night's start, "2026-12-22"
  std::string time;      // "02:00:00"
  std::vector<KeptFile> files;  // in the order the night first changed them
};

// Reads the set of the file directory. Missing: there is none. Damaged: a
// line other than the last fails its check or cannot be read (`why` says
// which); the set is not to be trusted and is not given.
enum class KeptSetReading { Missing, Whole, Damaged };
KeptSetReading ReadKeptSet(KeptSet& set, std::string& why);

// The night's first step: makes the folder when it is missing, puts a new,
// empty list in place of the previous night's in one step (the replacement
// rule of WorkingFile), removes every other file of the folder (the previous
// set's), and from now on keeps what the night changes. Gives the previous
// night's set as it was read, when there was a whole one. Throws FileFailure
// when the set cannot be started: the night then changes nothing.
std::optional<KeptSet> StartKeptSet();
// Ends the keeping (the set stays on the disk as it stands).
void StopKeptSet();

// Called before the change, while a night keeps its set (else nothing is
// done): each keeps the state before the night of a name it has not kept yet
// and notes the state the change leaves, flushed to disk, so that the change
// may follow. Names holding a '/' are not the game directory's and are not
// kept. Throws FileFailure when it cannot keep it: the change must not be made.
//
// Each target is about to be replaced by its complete, flushed replacement.
void KeepBeforeReplacing(const std::vector<std::pair<std::string, std::string>>& targetsAndReplacements);
// The file is about to be deleted.
void KeepBeforeRemoving(const std::string& name);
// The bytes are about to be appended to the log.
void KeepBeforeAppending(const std::string& log, std::string_view bytes);

// Removes the set (its list first, in one step) and its folder.
void DropKeptSet();

}  // namespace mrak
