// Any bytes as the note a stopped round's end left (GAMEn.LOG.MRAK-NEXT),
// beside any recycle log: where the note names the player file as the night
// writes it, "<inode> <date> <time>", the log's NUL tail goes and the
// recycle line stamped with that date and time follows unless the log ends
// with it already; a note naming another file changes nothing; any other
// note at most does the same with a date and time of its own. The note is
// always removed, and nothing else changes.
//
// Input: a flag byte (the database; the note begins with the player file's
// inode; no player file; no log), the note, a byte 30, the log.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "platform/system_calls.h"
#include "rounds/countdown.h"

namespace {

using mrak::fuzz::Require;

const std::string kRecycled = "*** Game Recycled By Maint. Program ***";

std::vector<std::string> BlankSeparated(const std::string& line) {
  std::vector<std::string> words(1);
  for (char c : line) {
    if (c == ' ') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

// A date or a time as a note may hold one: up to 15 bytes, no whitespace.
bool IsWord(const std::string& word) {
  return !word.empty() && word.size() <= 15 && word.find_first_of(std::string(" \t\v\f\r\n\0", 7)) == std::string::npos;
}

// As the night writes them: printable characters.
bool IsPrintedWord(const std::string& word) {
  return IsWord(word) && std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 127; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const std::string n = std::to_string(flags % 10 + 1);
  std::string note(input.Piece('\x1e'));
  const std::string log(input.Rest());
  const std::string player = "GAME" + n + ".USR";
  const std::string logName = "GAME" + n + ".LOG";
  const std::string noteName = logName + ".MRAK-NEXT";
  mrak::fuzz::FreshGameDirectory();
  if (!(flags & 0x20)) mrak::fuzz::PutFile(player, "\"W\",\"\",\"\",\"9\",\"\",\"\",\"21\"\r\n");
  if (!(flags & 0x40)) mrak::fuzz::PutFile(logName, log);
  struct stat status {};
  const bool played = mrak::sys::PathStatus(mrak::fuzz::PathIn(player), &status) == 0;
  if (flags & 0x10) note = std::to_string(status.st_ino) + note;
  mrak::fuzz::PutFile(noteName, note);
  std::vector<std::string> entries = mrak::fuzz::Entries();

  mrak::CompleteStoppedRecycles();

  std::erase(entries, noteName);
  const std::optional<std::string> now = mrak::fuzz::FileBytes(logName);
  if ((flags & 0x40) && now) {
    entries.push_back(logName);  // made for the recycle line
    std::sort(entries.begin(), entries.end());
  }
  Require(mrak::fuzz::Entries() == entries, "the note was left, or other files came or went");
  if (played)
    Require(mrak::fuzz::FileBytes(player) == "\"W\",\"\",\"\",\"9\",\"\",\"\",\"21\"\r\n", "the player file changed");
  if (flags & 0x40) {
    // A log made afresh holds just the line.
    if (!now) return 0;
    Require(now->size() >= 28 + kRecycled.size() + 2 && mrak::fuzz::EndsWith(*now, kRecycled + "\r\n"),
            "a new log holds something else than the recycle line");
    return 0;
  }
  Require(now.has_value(), "the log went");
  const std::vector<std::string> lines = mrak::fuzz::TextLines(note);
  const std::string first = lines.empty() ? "" : lines[0];
  const std::vector<std::string> words = BlankSeparated(first);
  const bool asWritten = words.size() == 3 && !words[0].empty() && words[0].size() <= 19 &&
                         words[0].find_first_not_of("0123456789") == std::string::npos && IsPrintedWord(words[1]) &&
                         IsPrintedWord(words[2]);
  const std::string untailed = log.substr(0, log.find_last_not_of('\0') + 1);
  if (asWritten) {
    if (!played || std::stoull(words[0]) != status.st_ino) {
      Require(*now == log, "a note naming another file changed the log");
      return 0;
    }
    const std::string line = mrak::fuzz::StampedLine(words[1], words[2], kRecycled) + "\r\n";
    Require(*now == (mrak::fuzz::EndsWith(untailed, line) ? untailed : untailed + line),
            "the log is not itself, less its NUL tail, with the recycle line once at its end");
    return 0;
  }
  // Any other note: the log as it was, or less its NUL tail with perhaps a
  // stamped recycle line after it.
  if (*now == log || *now == untailed) return 0;
  Require(mrak::fuzz::StartsWith(*now, untailed) && mrak::fuzz::EndsWith(*now, kRecycled + "\r\n"),
          "the log changed otherwise than by a recycle line");
  const std::string line = now->substr(untailed.size());
  const std::string date = line.substr(0, line.find(' '));
  const std::size_t timeAt = std::min(line.size(), date.size() + 14 - date.size() % 14);
  const std::string time = line.substr(timeAt, line.find(' ', timeAt) - timeAt);
  Require(IsWord(date) && IsWord(time) && line == mrak::fuzz::StampedLine(date, time, kRecycled) + "\r\n",
          "the appended line is not a stamped recycle line");
  return 0;
}
