// The file table in memory answers as the disk does: each call the programs
// make, with its result, its error number and what it leaves behind, run once
// on a directory of the disk and once on the same path in memory; and a whole
// night, run both ways, leaves the same files and the same report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/system_calls.h"
#include "platform/testing.h"
#include "rounds/countdown.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

// ---- Reading and writing whole directories through the system-call layer ----

std::string Text(long long result) {
  // The error name is read from errno at this moment, so a failed result must come here before
  // another call can change errno. A result of 5 gives "5"; -1 with errno ENOENT gives "-1
  // ENOENT".
  if (result >= 0) return std::to_string(result);
  return std::string("-1 ") + strerrorname_np(errno);
}

// Writes a file through the layer, with the mode given (the umask aside).
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  // The ASSERT lines below return from Put alone: the caller goes on after a failure, though the
  // test is marked as failed.
  const int fd = sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(sys::Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
  // The mode given to Open is cut by the umask and has no effect on a file that exists already, so
  // it is set again by descriptor.
  ASSERT_EQ(sys::SetMode(fd, mode), 0) << path;
  ASSERT_EQ(sys::Close(fd), 0) << path;
}

// The whole file through the layer, or "(missing)".
std::string Get(const std::string& path) {
  const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
  // The error stands in the text, as in "(-1 ENOENT)", so two traces agree only if the open failed
  // for the same reason.
  if (fd < 0) return "(" + Text(fd) + ")";
  std::string bytes;
  char buffer[4096];
  // One read may give fewer bytes than asked for, so the loop goes on until a read gives 0 or
  // fails.
  for (ssize_t n; (n = sys::Read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  sys::Close(fd);
  return bytes;
}

// The files of a directory and of the directories in it, by name, with
// their modes and, for regular files, their bytes, through the layer.
std::string KindsAndNames(const std::string& list) {
  std::string facts;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    // The first two words of a line are kept and the rest is dropped: "a b 1 2" becomes "a b". For
    // the kind "set" the second word is dropped too, which leaves "set" and a blank.
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    facts += kind + " " + (kind == "set" ? "" : name) + "\n";
  }
  return facts;
}

// The mode is part of the key, so a wrong mode shows as a missing name and an extra one. With the
// prefix "dir/", a regular file "inner" of mode 0644 gets the key "dir/inner 100644"; a directory
// of mode 0755 gets "dir 040755" and no bytes.
Files Contents(const std::string& directory, const std::string& prefix = "") {
  std::vector<std::string> names;
  // EXPECT, since an ASSERT cannot be used in a function that returns a value. A directory that
  // cannot be listed fails the test and adds whatever names it gave.
  EXPECT_EQ(sys::ListDirectory(directory, names), 0) << directory;
  Files files;
  for (const std::string& name : names) {
    struct stat status;
    EXPECT_EQ(sys::LinkStatus(directory + "/" + name, &status), 0) << name;
    char mode[16];
    std::snprintf(mode, sizeof mode, " %06o", static_cast<unsigned>(status.st_mode));
    files[prefix + name + mode] = S_ISREG(status.st_mode) ? Get(directory + "/" + name) : "";
    // The kept set's list names devices, inodes and times, which differ
    // between the disk and the table: its facts are compared by kind and
    // name. So does the stopped night's note it keeps (an inode).
    if (prefix == kKeptSetFolder + "/" && name == "SET") files[prefix + name + mode] = KindsAndNames(Get(directory + "/" + name));
    // The bytes give way to a fixed text, but the key stays, so the note's presence, name and mode
    // are still compared.
    if (prefix == kKeptSetFolder + "/" && name.ends_with(".MRAK-NEXT")) files[prefix + name + mode] = "a note";
    // The prefix grows by the directory's name at each level, so equal names in different
    // directories keep separate keys and merge drops none. It is also how the two tests above know
    // the kept set's folder, which they match only directly under the starting directory.
    if (S_ISDIR(status.st_mode)) files.merge(Contents(directory + "/" + name, prefix + name + "/"));
  }
  return files;
}

// ---- The calls one by one ----------------------------------------------------

// A directory for each probe: "file" (hello), "empty", and "dir" holding
// "inner". A probe writes what each of its calls gave into its trace.
class CallsAnswerAsTheDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::MakeTempDir("memory-files");
    // A fatal failure here keeps the test body from running, so no probe works under an empty base
    // path.
    ASSERT_NE(base_, "");
  }
  void TearDown() override {
    // The choice between disk and memory outlives the fixture. It is put back here so that a test
    // that ended early does not leave the next one working in memory.
    UseDiskFiles();
    testing::RemoveTree(base_);
  }

  // The trace is compared as text between two runs in different directories, so a probe must leave
  // out what differs by nature: the base path, descriptor numbers, inodes and the current time.
  struct Probe {
    const char* what;
    std::function<void(const std::string& base, std::string& trace)> run;
  };

  // The probe's trace on the disk and in memory, each from a fresh directory.
  std::pair<std::string, std::string> RunBothWays(const Probe& probe) {
    std::string traces[2];
    for (int memory = 0; memory < 2; ++memory) {
      // The count goes on over all the probes of a test, so no directory is used twice: the first
      // probe gets "0-1" on the disk and "1-2" in memory, the second "0-3" and "1-4".
      const std::string base = base_ + "/" + std::to_string(memory) + "-" + std::to_string(++count_);
      if (memory) {
        UseMemoryFiles();
        // One call has to provide both base and base/dir, as the files put straight into base
        // below need it to exist. On the disk the two are made one after the other.
        MakeMemoryDirectory(base + "/dir");
      } else {
        UseDiskFiles();
        EXPECT_EQ(::mkdir(base.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir((base + "/dir").c_str(), 0755), 0);
      }
      // These go through the layer, so they must follow the choice of disk or memory above. The
      // same three lines then fill either one.
      Put(base + "/file", "hello");
      Put(base + "/empty", "");
      Put(base + "/dir/inner", "inner");
      probe.run(base, traces[memory]);
      // What the probe left: every file's content and mode.
      for (const auto& [name, bytes] : Contents(base)) traces[memory] += "\n" + name + ": " + bytes;
      // What the probe left has been read by now; that reading needs the same choice of files as
      // the probe itself.
      UseDiskFiles();
    }
    return {traces[0], traces[1]};
  }

  void ExpectSameBothWays(const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
      const auto [disk, memory] = RunBothWays(probe);
      // The disk's trace is the expected value: no result is spelled out in the probes, so they
      // ask for what this system does. EXPECT lets the remaining probes run after a difference.
      EXPECT_EQ(memory, disk) << probe.what;
    }
  }

  std::string base_;
  int count_ = 0;
};

// Appends one call's result to the trace.
void Note(std::string& trace, const std::string& call, long long result) {
  trace += call + " = " + Text(result) + "\n";
}

// Opens and notes the open's result as "fd" when it gave a descriptor.
int OpenNoted(std::string& trace, const std::string& call, const std::string& path, int flags, mode_t mode = 0666) {
  const int fd = sys::Open(path, flags, mode);
  // The descriptor's number is kept out of the trace because disk and memory need not hand out the
  // same one. A failure is noted with its error name.
  trace += call + " = " + (fd >= 0 ? std::string("fd") : Text(fd)) + "\n";
  return fd;
}

std::string StatusText(int fd) {
  struct stat status;
  // A failed status gives its error name in place of the mode and size, so a bad descriptor is
  // compared too.
  if (sys::Status(fd, &status) != 0) return Text(-1);
  char text[64];
  std::snprintf(text, sizeof text, "mode %06o size %lld", static_cast<unsigned>(status.st_mode),
                static_cast<long long>(status.st_size));
  return text;
}

TEST_F(CallsAnswerAsTheDisk, OpeningNamesOfEveryKind) {
  // Linux allows 255 bytes in one name, so this is the shortest name that is too long.
  const std::string longName(256, 'n');
  const std::vector<Probe> probes = {
      {"a missing file, and creating it",
       [](const std::string& b, std::string& t) {
         OpenNoted(t, "open missing", b + "/missing", O_RDONLY);
         // This must come after the failed open and before the exclusive creation below, which
         // needs the file to exist. No SetMode follows, so the mode noted next shows whether the
         // umask was applied to 0640.
         const int fd = OpenNoted(t, "create missing", b + "/missing", O_RDWR | O_CREAT | O_EXCL, 0640);
         t += StatusText(fd) + "\n";
         sys::Close(fd);
         OpenNoted(t, "create it again exclusively", b + "/missing", O_RDWR | O_CREAT | O_EXCL);
         OpenNoted(t, "create with the full mode", b + "/full", O_WRONLY | O_CREAT, 0666);
       }},
      {"the empty path and paths through a file",
       [](const std::string& b, std::string& t) {
         OpenNoted(t, "open \"\"", "", O_RDONLY);
         OpenNoted(t, "create \"\"", "", O_WRONLY | O_CREAT);
         // A slash at the end asks for a directory, so these paths test whether a regular file is
         // refused as the last part and as a middle part of a path.
         OpenNoted(t, "open file/", b + "/file/", O_RDONLY);
         OpenNoted(t, "open file/x", b + "/file/x", O_RDONLY);
         OpenNoted(t, "create file/x", b + "/file/x", O_WRONLY | O_CREAT);
         OpenNoted(t, "create new/", b + "/new/", O_WRONLY | O_CREAT);
         OpenNoted(t, "create in a missing directory", b + "/nowhere/x", O_WRONLY | O_CREAT);
       }},
      {"names too long, and a name cut at a NUL",
       [longName](const std::string& b, std::string& t) {
         OpenNoted(t, "open a long name", b + "/" + longName, O_RDONLY);
         OpenNoted(t, "create a long name", b + "/" + longName, O_WRONLY | O_CREAT);
         struct stat status;
         Note(t, "stat a long name", sys::PathStatus(b + "/" + longName, &status));
         // Repeated slashes count as one, so this path would lead to the file if it were shorter.
         // What is tested is the limit on the whole path, 4096 bytes on Linux, not the limit on a
         // name.
         Note(t, "stat a path of 5000 bytes", sys::PathStatus(b + "/" + std::string(5000, '/') + "file", &status));
         // A system call reads a path up to its first NUL, so the disk opens "file" here. The
         // status noted next tells which file was opened: "hello" has size 5.
         const int fd = OpenNoted(t, "open file NUL junk", b + "/file" + std::string(1, '\0') + "junk", O_RDONLY);
         t += StatusText(fd) + "\n";
         sys::Close(fd);
       }},
      {"directories opened",
       [](const std::string& b, std::string& t) {
         OpenNoted(t, "dir for writing", b + "/dir", O_WRONLY);
         OpenNoted(t, "dir for reading and writing", b + "/dir", O_RDWR);
         OpenNoted(t, "dir created exclusively", b + "/dir", O_RDONLY | O_CREAT | O_EXCL);
         OpenNoted(t, "dir opened to be created", b + "/dir", O_RDONLY | O_CREAT);
         OpenNoted(t, "dir/ for reading", b + "/dir/", O_RDONLY);
         OpenNoted(t, "dir/. for reading", b + "/dir/.", O_RDONLY);
         // These paths have to be walked, not shortened as text: dir/../file leads to the file,
         // but file/.. and missing/../file fail at their first part, as it is no directory or does
         // not exist.
         OpenNoted(t, "file/.. for reading", b + "/file/..", O_RDONLY);
         OpenNoted(t, "dir/../file for reading", b + "/dir/../file", O_RDONLY);
         OpenNoted(t, "missing/../file for reading", b + "/missing/../file", O_RDONLY);
         OpenNoted(t, "file as a directory", b + "/file", O_RDONLY | O_DIRECTORY);
         const int fd = OpenNoted(t, "dir for reading", b + "/dir", O_RDONLY | O_DIRECTORY);
         char byte;
         // A directory can be opened for reading, yet its bytes cannot be read; the error comes
         // from the read and not from the open.
         Note(t, "read the dir", sys::Read(fd, &byte, 1));
         t += StatusText(fd) + "\n";
         Note(t, "sync the dir", sys::Sync(fd));
         sys::Close(fd);
       }},
      {"truncation on opening, and appending",
       [](const std::string& b, std::string& t) {
         // The size is noted before anything is written, so it shows the truncation done by the
         // open itself.
         int fd = OpenNoted(t, "file truncated", b + "/file", O_WRONLY | O_TRUNC);
         t += StatusText(fd) + "\n";
         Note(t, "write", sys::Write(fd, "abc", 3));
         sys::Close(fd);
         // A new descriptor starts at position 0, so without O_APPEND "de" would overwrite "ab".
         // With it the file ends as "abcdef", which the listing after the probe shows.
         fd = OpenNoted(t, "file appended", b + "/file", O_WRONLY | O_APPEND);
         Note(t, "write", sys::Write(fd, "de", 2));
         Note(t, "write", sys::Write(fd, "f", 1));
         sys::Close(fd);
       }},
  };
  ExpectSameBothWays(probes);
}

TEST_F(CallsAnswerAsTheDisk, ReadingAndWritingByDescriptor) {
  const std::vector<Probe> probes = {
      {"the wrong direction, a bad descriptor",
       [](const std::string& b, std::string& t) {
         char buffer[16];
         const int reader = OpenNoted(t, "open for reading", b + "/file", O_RDONLY);
         // The descriptor is good but opened for the other direction. The error numbers differ
         // between calls, and each is taken from the disk as it comes.
         Note(t, "write on it", sys::Write(reader, "x", 1));
         Note(t, "pwrite on it", sys::WriteAt(reader, "x", 1, 0));
         Note(t, "truncate it", sys::Truncate(reader, 1));
         const int writer = OpenNoted(t, "open for writing", b + "/file", O_WRONLY);
         Note(t, "read on it", sys::Read(writer, buffer, sizeof buffer));
         Note(t, "pread on it", sys::ReadAt(writer, buffer, sizeof buffer, 0));
         Note(t, "close", sys::Close(writer));
         // Nothing may be opened between the first close and the calls below: a new descriptor
         // could take the same number, and they would then reach an open file.
         Note(t, "close again", sys::Close(writer));
         Note(t, "read a closed one", sys::Read(writer, buffer, 1));
         struct stat status;
         Note(t, "stat a closed one", sys::Status(writer, &status));
         Note(t, "sync a closed one", sys::Sync(writer));
         sys::Close(reader);
       }},
      {"positions: reads, writes, offsets out of range",
       [](const std::string& b, std::string& t) {
         char buffer[16] = {};
         const int fd = OpenNoted(t, "open", b + "/file", O_RDWR);
         // The file holds 5 bytes, so the three reads give 3, 2 and 0 and leave the position at 5.
         Note(t, "read 3", sys::Read(fd, buffer, 3));
         Note(t, "read 16", sys::Read(fd, buffer, sizeof buffer));
         Note(t, "read at the end", sys::Read(fd, buffer, sizeof buffer));
         // Reading at an offset must not move the position. From offset 1 of "hello" it gives
         // "ell".
         Note(t, "pread at 1", sys::ReadAt(fd, buffer, 3, 1));
         t += std::string(buffer, 3) + "\n";
         Note(t, "pread past the end", sys::ReadAt(fd, buffer, 3, 100));
         Note(t, "pread at -1", sys::ReadAt(fd, buffer, 3, -1));
         Note(t, "pwrite at -1", sys::WriteAt(fd, "x", 1, -1));
         // Writing no bytes must not lengthen the file, even at an offset past its end; the size
         // noted next must still be 5.
         Note(t, "pwrite nothing past the end", sys::WriteAt(fd, "", 0, 100));
         t += StatusText(fd) + "\n";
         Note(t, "write nothing", sys::Write(fd, "", 0));
         // Two bytes at offset 8 make the size 10, and the gap from 5 to 7 reads as NULs.
         Note(t, "pwrite past the end", sys::WriteAt(fd, "yz", 2, 8));
         t += StatusText(fd) + "\n";
         // The position is still 5, whatever was read or written at offsets, so the W lands in the
         // gap: "helloW", two NULs, "yz". The read that follows gives 10 bytes.
         Note(t, "write after the reads", sys::Write(fd, "W", 1));
         Note(t, "pread all", sys::ReadAt(fd, buffer, sizeof buffer, 0));
         sys::Close(fd);
       }},
      {"truncation by descriptor",
       [](const std::string& b, std::string& t) {
         const int fd = OpenNoted(t, "open", b + "/file", O_RDWR);
         Note(t, "truncate to -1", sys::Truncate(fd, -1));
         // Shortening to 2 leaves "he"; lengthening to 7 must then add five NULs and not bring
         // back the old "llo".
         Note(t, "truncate to 2", sys::Truncate(fd, 2));
         Note(t, "truncate to 7", sys::Truncate(fd, 7));
         t += StatusText(fd) + "\n";
         sys::Close(fd);
       }},
      {"times, modes and owners",
       [](const std::string& b, std::string& t) {
         const int fd = OpenNoted(t, "open", b + "/file", O_RDONLY);
         // A fixed time is set first because show prints it: the time of creation would differ
         // between the two runs. Changes of mode and owner leave the modification time alone.
         Note(t, "set the time", sys::SetModificationTime(fd, timespec{1000000000, 250}));
         const auto show = [&] {
           struct stat status;
           sys::Status(fd, &status);
           char text[96];
           std::snprintf(text, sizeof text, "time %lld.%ld mode %04o group %u\n",
                         static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
                         static_cast<unsigned>(status.st_mode & 07777), static_cast<unsigned>(status.st_gid));
           t += text;
         };
         Note(t, "set the mode", sys::SetMode(fd, 06751));
         show();
         // An id of -1 means "leave as it is". Even so, a change of owner can drop the set-user-id
         // and set-group-id bits, so the mode is shown again.
         Note(t, "keep owner and group", sys::SetOwner(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1)));
         show();
         // Unlike 06751, this mode does not let the group execute. On Linux that bit decides how a
         // change of owner or group treats the set-group-id bit, so the two modes are different
         // cases.
         Note(t, "set the mode", sys::SetMode(fd, 06741));
         // A process without the privilege, and not in group 4242, is refused here. The table must
         // then refuse as well, so the probe holds for either kind of user.
         Note(t, "give group 4242", sys::SetOwner(fd, static_cast<uid_t>(-1), 4242));
         show();
         Note(t, "set the mode", sys::SetMode(fd, 06751));
         Note(t, "give owner and group as they are", sys::SetOwner(fd, ::geteuid(), 4242));
         show();
         sys::Close(fd);
       }},
      {"a new file in a directory of another group that passes it on",
       [](const std::string& b, std::string& t) {
         const int dir = OpenNoted(t, "open dir", b + "/dir", O_RDONLY | O_DIRECTORY);
         Note(t, "give it group 4242", sys::SetOwner(dir, static_cast<uid_t>(-1), 4242));
         // With this bit on a directory, a file created in it takes the directory's group instead
         // of the process's own. The group noted below shows which one it got.
         Note(t, "set its group id bit", sys::SetMode(dir, 02775));
         sys::Close(dir);
         const int fd = OpenNoted(t, "create in it", b + "/dir/new", O_WRONLY | O_CREAT | O_EXCL, 0644);
         struct stat status;
         sys::Status(fd, &status);
         t += "group " + std::to_string(status.st_gid) + "\n";
         sys::Close(fd);
       }},
      {"a file open for writing elsewhere",
       [](const std::string& b, std::string& t) {
         const int reader = OpenNoted(t, "open for reading", b + "/file", O_RDONLY);
         // The question is put through a descriptor that cannot write, so the asker is no writer
         // itself. It is asked before the writer opens, while it is open and after it has closed.
         t += std::string("held open for writing: ") + (sys::HeldOpenForWriting(reader) ? "yes" : "no") + "\n";
         const int writer = OpenNoted(t, "open for writing", b + "/file", O_WRONLY);
         t += std::string("held open for writing: ") + (sys::HeldOpenForWriting(reader) ? "yes" : "no") + "\n";
         sys::Close(writer);
         t += std::string("held open for writing: ") + (sys::HeldOpenForWriting(reader) ? "yes" : "no") + "\n";
         sys::Close(reader);
       }},
  };
  ExpectSameBothWays(probes);
}

TEST_F(CallsAnswerAsTheDisk, EntriesRenamedRemovedListedAndLocked) {
  const std::vector<Probe> probes = {
      {"renames",
       [](const std::string& b, std::string& t) {
         // The refused renames come first and leave the tree as it was, so the later ones still
         // find file, empty and dir in place.
         Note(t, "rename a missing file", sys::Rename(b + "/missing", b + "/x"));
         Note(t, "rename onto a directory", sys::Rename(b + "/file", b + "/dir"));
         Note(t, "rename a directory onto a file", sys::Rename(b + "/dir", b + "/file"));
         Note(t, "rename into a missing directory", sys::Rename(b + "/file", b + "/nowhere/x"));
         Note(t, "rename under a file", sys::Rename(b + "/empty", b + "/file/x"));
         Note(t, "rename onto itself", sys::Rename(b + "/file", b + "/file"));
         Note(t, "rename a directory into itself", sys::Rename(b + "/dir", b + "/dir/sub"));
         // This replaces empty, and the next rename takes the name back: "hello" ends under file,
         // and empty is gone.
         Note(t, "rename onto a file", sys::Rename(b + "/file", b + "/empty"));
         Note(t, "rename the renamed one back", sys::Rename(b + "/empty", b + "/file"));
         Note(t, "rename a directory", sys::Rename(b + "/dir", b + "/moved"));
         // The contents must have moved with the directory: the new path gives "inner", the old
         // one an error in parentheses.
         t += Get(b + "/moved/inner") + " / " + Get(b + "/dir/inner") + "\n";
       }},
      {"an open file renamed over and removed",
       [](const std::string& b, std::string& t) {
         const int fd = OpenNoted(t, "open", b + "/file", O_RDONLY);
         // The descriptor belongs to the file, not to its name, so "hello" must stay readable
         // after another file takes the name and after that name is removed too.
         Note(t, "rename another over it", sys::Rename(b + "/dir/inner", b + "/file"));
         char buffer[8] = {};
         Note(t, "read the old one", sys::ReadAt(fd, buffer, sizeof buffer, 0));
         t += std::string(buffer) + "\n";
         Note(t, "remove the new one", sys::Unlink(b + "/file"));
         Note(t, "read the old one again", sys::ReadAt(fd, buffer, sizeof buffer, 0));
         sys::Close(fd);
       }},
      {"removals",
       [](const std::string& b, std::string& t) {
         Note(t, "remove a missing file", sys::Unlink(b + "/missing"));
         Note(t, "remove a directory", sys::Unlink(b + "/dir"));
         Note(t, "remove file/", sys::Unlink(b + "/file/"));
         Note(t, "remove \"\"", sys::Unlink(""));
         Note(t, "remove", sys::Unlink(b + "/file"));
         Note(t, "remove again", sys::Unlink(b + "/file"));
       }},
      {"listings, statuses and access",
       [](const std::string& b, std::string& t) {
         std::vector<std::string> names;
         Note(t, "list a file", sys::ListDirectory(b + "/file", names));
         Note(t, "list a missing directory", sys::ListDirectory(b + "/missing", names));
         Note(t, "list \"\"", sys::ListDirectory("", names));
         // One vector serves the three failed listings, so the count shows whether a failing call
         // left names behind.
         t += std::to_string(names.size()) + " names\n";
         struct stat status;
         Note(t, "stat missing", sys::PathStatus(b + "/missing", &status));
         Note(t, "stat file/", sys::PathStatus(b + "/file/", &status));
         Note(t, "stat dir/", sys::PathStatus(b + "/dir/", &status));
         Note(t, "lstat missing", sys::LinkStatus(b + "/missing", &status));
         Note(t, "stat dir/../file", sys::PathStatus(b + "/dir/../file", &status));
         Note(t, "access missing", sys::Access(b + "/missing", F_OK));
         Note(t, "access file", sys::Access(b + "/file", R_OK | W_OK));
         // The file has mode 0644 with no execute bit at all, which refuses even root; the
         // directory's 0755 allows it.
         Note(t, "execute file", sys::Access(b + "/file", X_OK));
         Note(t, "execute dir", sys::Access(b + "/dir", X_OK));
         Note(t, "access file/", sys::Access(b + "/file/", F_OK));
         // The base is cut off because it differs between the two runs, which presumes that base
         // is itself a canonical path. The missing file's answer goes in whole, since substr
         // throws on a string shorter than its starting point.
         t += "canonical: " + sys::CanonicalPath(b + "/dir/../file").substr(b.size()) + "|" +
              sys::CanonicalPath(b + "/missing") + "|" + sys::CanonicalPath(b + "/dir/").substr(b.size()) + "\n";
       }},
      {"locks on the directory",
       [](const std::string& b, std::string& t) {
         const int first = OpenNoted(t, "open dir", b + "/dir", O_RDONLY | O_DIRECTORY);
         const int second = OpenNoted(t, "open dir again", b + "/dir", O_RDONLY | O_DIRECTORY);
         // A lock of this kind belongs to the open descriptor, not to the process, so two opens of
         // one directory can stand in each other's way here. LOCK_NB is needed: a call that waited
         // would wait for this same process for ever.
         Note(t, "lock the first", sys::Lock(first, LOCK_EX | LOCK_NB));
         Note(t, "lock the first again", sys::Lock(first, LOCK_EX | LOCK_NB));
         Note(t, "lock the second", sys::Lock(second, LOCK_EX | LOCK_NB));
         Note(t, "share the second", sys::Lock(second, LOCK_SH | LOCK_NB));
         t += std::string("holder: ") + (sys::LockHolder(second) == ::getpid() ? "this process" : "other") + "\n";
         Note(t, "unlock the first", sys::Lock(first, LOCK_UN));
         // Once the first lets go, both can share. Neither can then have the directory to itself
         // until the other is closed, which is why the first is tried both before and after
         // closing the second.
         Note(t, "share the second", sys::Lock(second, LOCK_SH | LOCK_NB));
         Note(t, "share the first", sys::Lock(first, LOCK_SH | LOCK_NB));
         Note(t, "lock the first", sys::Lock(first, LOCK_EX | LOCK_NB));
         sys::Close(second);
         Note(t, "lock the first", sys::Lock(first, LOCK_EX | LOCK_NB));
         const int third = OpenNoted(t, "open dir a third time", b + "/dir", O_RDONLY | O_DIRECTORY);
         Note(t, "lock the third", sys::Lock(third, LOCK_EX | LOCK_NB));
         // Closing must give up the lock without an unlock call: the third is refused before this
         // line and succeeds after it.
         sys::Close(first);
         Note(t, "lock the third", sys::Lock(third, LOCK_EX | LOCK_NB));
         sys::Close(third);
         Note(t, "lock a closed one", sys::Lock(third, LOCK_EX | LOCK_NB));
       }},
  };
  ExpectSameBothWays(probes);
}

// ---- A whole night -----------------------------------------------------------

// A night with more than the clean three databases: a round's end that a
// stopped night left to be logged (its recycle line half written, NULs
// where the rest was), leftovers of that night, a line judged ERROR, a
// player file without a round header, one whose header can never end, a
// straight and a random round's end, a database in two spellings.
Files RichNight() {
  Files files = testing::ThreeDatabaseNight();
  // The last line has three fields where the others have five.
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n4,2,2,R,9\r\n5,2,2,S,7\r\n6,4,1\r\n";
  // Database 7 gets files here but has no line in Database.Cfg. The arguments vary with n, so that
  // no two databases are alike: 4 passes 9 and 400, 7 passes 12 and 700.
  for (int n = 4; n <= 7; ++n) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(5 + n, 50, 100 * n);
    files["QUES" + db + ".DAT"] = "question data " + db;
  }
  files["GAME4.USR"] = testing::PlayerFile("1", 6, 4);
  files["GAME4.LOG"] = "12-21-2026    02:00:09      *** Game Recycled By Maint. Program ***\r\n";
  files["GAME5.USR"] = testing::PlayerFile("1", 2, 5);
  files["GAME5.KEY"] = "an old game";
  // This needs a disk that tells upper from lower case; otherwise the file would overwrite
  // GAME5.KEY and the two runs would start from different files.
  files["game5.key"] = "an old game in another spelling";
  files["GAME6.USR"] = "\"only\",\"three\",\"fields\"\r\n";
  files["GAME7.USR"] = testing::PlayerFile("-2", 3, 7);
  // The night's test looks for the number 23 in the error output, so the count of NULs and that
  // text must change together.
  files["GAME3.LOG"] =
      "12-20-2026    02:00:09      *** Game Recycled By Maint. Program ***\r\n" + std::string(23, '\0');
  files["GAME1.US1"] = "a countdown copy the stopped night left";
  files["GAME2.KEY.MRAK-TMP"] = "half a game";
  files["m-rak.err"] = "** an old line **\r\n";
  return files;
}

// The note a stopped round's end left for database 3, whose player file is
// already the new round's header: it names that file by its inode.
std::string StoppedRecycleNote(const std::string& dir) {
  // The inode is asked of the layer in use, so GAME3.USR must already be written there. The note
  // thus differs between disk and memory, which is why Contents does not compare its bytes once it
  // is in the kept set.
  struct stat status;
  EXPECT_EQ(sys::PathStatus(dir + "/GAME3.USR", &status), 0);
  return std::to_string(status.st_ino) + " 12-21-2026 02:00:31\r\n";
}

// All that the two nights are compared by. The status starts at -1 so that a night that was never
// run does not look like a success.
struct NightOutcome {
  int status = -1;
  std::string report;
  std::string errors;
  std::vector<testing::RecordedCommand> commands;
  Files files;
};

class NightInMemory : public testing::GameDirTest {
 protected:
  void TearDown() override {
    // The disk comes back first, so that the base fixture's own clean-up does not run with the
    // memory table in place.
    UseDiskFiles();
    GameDirTest::TearDown();
  }

  // The night in the game directory as it stands, its report as cron gets it.
  NightOutcome RunNight() {
    NightOutcome outcome;
    // The fixture gathers the commands, and one test runs two nights, so the first night's must
    // not be counted in the second.
    commands.clear();
    // This stream comes from the C library and not from the layer, so the report takes the same
    // way out in both nights and does not show among the files compared.
    std::FILE* stream = std::tmpfile();
    SetReportOutput(ReportOutput::Lines, stream);
    ::testing::internal::CaptureStderr();
    outcome.status = RunMaintenance({"GAME.CFG", "/N", "more"});
    outcome.errors = ::testing::internal::GetCapturedStderr();
    // The report is turned away from the stream before the stream is read and closed, so nothing
    // can be written to it afterwards.
    SetReportOutput(ReportOutput::None);
    std::rewind(stream);
    // An int is needed to tell EOF from a byte of value 255.
    for (int c; (c = std::fgetc(stream)) != EOF;) outcome.report += static_cast<char>(c);
    std::fclose(stream);
    outcome.commands = commands;
    // The files are read through the layer, so this must happen before the caller changes between
    // disk and memory.
    outcome.files = Contents(dir());
    return outcome;
  }

  // Writes the installation through the layer (the disk or the file table),
  // then the stopped night's note, at the start of a night.
  void InstallThroughLayer(const Files& files) {
    for (const auto& [name, bytes] : files) Put(PathOf(name), bytes, name == "m-rak.ini" ? 0600 : 0644);
    // This replaces the GAME3.USR that the loop may have written. It must come before the note,
    // which holds this file's inode.
    Put(PathOf("GAME3.USR"), testing::FieldLine({"Winner3", "", "", "9", "", "", "14"}));
    Put(PathOf("GAME3.LOG.MRAK-NEXT"), StoppedRecycleNote(dir()));
    // Both nights start from the same fake moment and a count of zero; otherwise times in their
    // reports and logs could differ for reasons that have nothing to do with the files.
    UseFakeClock(testing::NightlyStart());
    ResetFileOperationCount();
  }
};

TEST_F(NightInMemory, TheNightInMemoryLeavesWhatTheNightOnDiskLeaves) {
  const Files installation = RichNight();
  InstallThroughLayer(installation);
  // The disk is in use here without being chosen, which relies on earlier tests having put it back
  // in TearDown.
  const NightOutcome disk = RunNight();

  UseMemoryFiles();
  // The table gets the very path of the disk's directory, so any path in a report or an error
  // reads the same. The first night's files still lie on the disk under that path.
  MakeMemoryDirectory(dir());
  InstallThroughLayer(installation);
  const NightOutcome memory = RunNight();

  // The night did all it was made for: two problems at least, rounds ended.
  EXPECT_EQ(disk.status, kExitProblems);
  // Two equal but idle nights would pass the comparison below, so the disk's night is first shown
  // to have done its work.
  EXPECT_NE(disk.report.find("db 4: round ended"), std::string::npos) << disk.report;
  EXPECT_NE(disk.report.find("db 5: round ended"), std::string::npos) << disk.report;
  EXPECT_NE(disk.errors.find("GAME3.LOG ended in 23 NUL bytes"), std::string::npos) << disk.errors;
  // An ASSERT, because the first command is indexed below; the memory night's list is guarded in
  // the same way.
  ASSERT_EQ(disk.commands.size(), 1u);

  EXPECT_EQ(memory.status, disk.status);
  EXPECT_EQ(memory.report, disk.report);
  EXPECT_EQ(memory.errors, disk.errors);
  ASSERT_EQ(memory.commands.size(), disk.commands.size());
  EXPECT_EQ(memory.commands[0].program, disk.commands[0].program);
  EXPECT_EQ(memory.commands[0].arguments, disk.commands[0].arguments);
  EXPECT_EQ(memory.commands[0].atFakeSeconds, disk.commands[0].atFakeSeconds);
  // Names, modes and bytes are compared at once, directories included, since Contents puts the
  // mode into each key.
  EXPECT_EQ(memory.files, disk.files);
  // And nothing of the night in memory reached the disk.
  UseDiskFiles();
  // The disk is read again and compared with what was read right after its own night, so a write
  // that slipped past the table would show.
  EXPECT_EQ(Contents(dir()), disk.files);
}

// Over the disk (as --check keeps its changes), a disk file the table
// removes is gone from every call's view, as the night's removal leaves it,
// and the disk keeps it.
TEST(ChangesKeptInMemory, AFileRemovedFromTheDiskIsGoneFromTheTable) {
  const std::string dir = testing::MakeTempDir("overlay");
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/GAME3.KEY";
  // This is written before the changes are kept in memory, so the file is really on the disk.
  testing::WriteFileAt(file, "the old game");
  // Up to the switch back, results are only gathered and not checked: an ASSERT that returned in
  // between would leave the following tests with their changes kept in memory.
  sys::KeepChangesInMemory(true);
  const int removed = sys::Unlink(file);
  struct stat status;
  const int looked = sys::PathStatus(file, &status);
  // The error number is saved at once, as the listing and the calls after it may change errno.
  const int error = errno;
  std::vector<std::string> names;
  const int listed = sys::ListDirectory(dir, names);
  const int again = sys::Unlink(file);
  const int opened = sys::Open(file, O_RDONLY);
  sys::KeepChangesInMemory(false);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(looked, -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(listed, 0);
  // The file was the directory's one entry, so its removal must leave the listing empty although
  // the disk still has the name.
  EXPECT_EQ(names, std::vector<std::string>{});
  EXPECT_EQ(again, -1);
  EXPECT_EQ(opened, -1);
  // Read after the switch back, so the answer comes from the disk and not from the changes kept
  // over it.
  EXPECT_EQ(testing::ReadFileAt(file), "the old game") << "the disk was changed";
  testing::RemoveTree(dir);
}

}  // namespace
}  // namespace mrak
