// The seams through which tests (and benchmarks) take the platform's place:
// a fake clock, injected file failures, and a recorded child program. The
// programs themselves never call these.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace mrak {

// A fake clock that starts at the given local time and moves only when a
// pause sleeps (each sleep advances it by the sleep's length).
void UseFakeClock(std::time_t start);
void UseRealClock();
bool FakeClockInUse();
// Moves the fake clock forward; a negative or zero time leaves it alone.
void AdvanceFakeClock(double seconds);
// Total seconds the fake clock has advanced since UseFakeClock.
double FakeClockElapsed();
// The sleeps the pauses have taken on the fake clock since UseFakeClock.
long long FakeClockSleeps();
// Sets the fake clock's reading forward (or back, for a negative step) by
// `step` seconds once it has advanced `elapsed` seconds since UseFakeClock,
// as a sysop setting the system clock would: the advance itself (and
// FakeClockElapsed) is not changed by it. One setting is planned at a time.
void SetFakeClockAt(double elapsed, double step);

// Every call of the system-call layer (system_calls.h) that works on a file
// counts as one file operation: open, fstat, each read and write, fsync,
// truncation, close, rename, unlink, link, making or removing a directory and
// setting a time stamp, a mode, an owner or an extended attribute. Directory listings and the stat calls of name resolution do not count. When
// operation number `operation` (from 1, counted since the last reset) is
// reached it fails with errno `error` instead, once, and the usual failure
// path runs (FileFailure, or a utility's result).
void InjectFileFault(long long operation, int error);
// The process kills itself (SIGKILL) when operation number `operation` is
// about to run, as a kill or a power cut between two file operations would
// stop it. 0 turns it off.
void KillAtFileOperation(long long operation);
// Runs `action` once, just before operation number `operation` runs, as
// another program (the game writing a player's result) would act between two
// of the night's file operations. The action must not use the system-call
// layer itself. An empty action, or ClearFileFault, plans none.
void RunBeforeFileOperation(long long operation, std::function<void()> action);
void ClearFileFault();
// From now on a night keeps no kept set (true), as before nights kept one:
// for the bench's measure of what keeping it costs.
void SkipKeptSets(bool skip);
// From now on hard links fail with EPERM, as on a file system that has none
// (false: as the file system answers).
void RefuseHardLinks(bool refuse);
long long FileOperationCount();
void ResetFileOperationCount();

// Called at the start of every pause (Delay), so that a test can change the
// game directory while a night runs; an empty function removes it.
void SetPauseHook(std::function<void()> hook);
// A trace of the file operations that succeed, for tests of their order (a
// replacement's content is flushed to disk before the rename that puts it in
// place). Each is noted with the path it works on: the path opened, renamed
// or unlinked, or the one its descriptor was opened with ("" for a
// descriptor opened before the trace started). StartFileTrace empties the
// trace and starts noting; StopFileTrace stops.
// Enough is noted to replay the night's changes on a model of the disk: the
// flags of an open, and the offset and bytes of every write.
enum class FileOperationKind {
  Open, Read, Write, Stat, Sync, Close, SetTime, SetMode, SetOwner, Rename, Unlink, Truncate, Link, MakeDirectory,
  RemoveDirectory, SetAttribute
};
struct TracedFileOperation {
  FileOperationKind kind;
  std::string path;
  std::string renamedTo;    // Rename: the new name; Link: the second name
  long long number = 0;     // the operation's number, as InjectFileFault counts them
  int flags = 0;            // Open: the flags it was given (O_CREAT, O_EXCL, O_TRUNC, ...)
  long long offset = -1;    // Write: where the bytes went; Truncate: the new length
  std::string bytes;        // Write: the bytes written
};
void StartFileTrace();
void StopFileTrace();
const std::vector<TracedFileOperation>& FileTrace();

// The files of the system-call layer kept in a file table in memory, empty
// but for its root directory "/", until UseDiskFiles; the counts, faults and
// trace above work on it as on the disk. MakeMemoryDirectory makes a
// directory there (and its parents) for a test's game directory.
void UseMemoryFiles();
void UseDiskFiles();
void MakeMemoryDirectory(const std::string& path);

// Calls of RunCommand go to `runner` instead of starting a program; an empty
// function restores the real behaviour.
using CommandRunner = std::function<int(const std::string&, const std::vector<std::string>&)>;
void SetCommandRunner(CommandRunner runner);

}  // namespace mrak
