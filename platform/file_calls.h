// The operating-system calls behind the file services (files.cpp) and the file
// utilities (util/file_utils.cpp). Each counts as one file operation and fails
// as a test has injected (files.h): -1 with errno set, exactly as the call itself
// fails. Otherwise each returns what the system call returns.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace mrak {

// Called before each file operation: the errno a test has injected for it
// (platform/testing.h), or 0 to go ahead.
int NextFileOperationFault();

int GuardedOpen(const std::string& path, int flags, mode_t mode = 0666);
ssize_t GuardedRead(int fd, void* buffer, size_t count);
ssize_t GuardedWrite(int fd, const void* buffer, size_t count);
ssize_t GuardedPread(int fd, void* buffer, size_t count, off_t offset);
ssize_t GuardedPwrite(int fd, const void* buffer, size_t count, off_t offset);
int GuardedFstat(int fd, struct stat* status);
int GuardedFsync(int fd);
int GuardedFtruncate(int fd, off_t length);
int GuardedClose(int fd);
// Sets the modification time and leaves the access time alone.
int GuardedSetModificationTime(int fd, const struct timespec& time);
int GuardedRename(const std::string& from, const std::string& to);
int GuardedUnlink(const std::string& path);

// The kept listing of the file directory (KeepFileDirectoryListing, files.h)
// follows the run's own changes: every call above that creates, renames or
// removes a file notes it by the paths it was given. A path outside the file
// directory, or a change while no listing is kept, is passed over.
void NoteFileCreated(const std::string& path);
void NoteFileRenamed(const std::string& from, const std::string& to);
void NoteFileRemoved(const std::string& path);

// Creates the file of the file directory named `name` afresh for writing:
// whatever stands at the name (a file, a link, a leftover) is removed first
// and the new file is created exclusively, so nothing outside the game
// directory is ever written through the name. A path of the caller's own (a
// name holding a '/') is opened as it stands and emptied. A descriptor, or -1
// with errno set.
int CreateAfresh(const std::string& name);

}  // namespace mrak
