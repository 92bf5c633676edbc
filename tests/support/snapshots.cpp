/*
 * Turns snapshot text back into screens of code page 437 bytes, and collects such text from an
 * action run in this process. ParseSnapshots gathers lines until one holds only a form feed, takes
 * the last 25 as the screen and passes each through Utf8ToCp437, which looks characters up in a
 * table built on first use. Malformed input does not stop the parse: a description is appended to
 * `problem`, and neither output argument is cleared first.
 */
#include "tests/support/snapshots.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/console.h"

namespace mrak::testing {

namespace {

// The code page 437 byte of every glyph the screen can show.
const std::map<std::string, unsigned char>& GlyphBytes() {
  static const std::map<std::string, unsigned char> glyphs = [] {
    std::map<std::string, unsigned char> map;
    // Counting down lets the lowest byte win where several share a glyph; for the blank that would
    // be 0, so the line after the loop sets it to 32.
    for (int byte = 255; byte >= 0; --byte) map[Cp437ToUtf8(static_cast<unsigned char>(byte))] = byte;
    map[" "] = ' ';  // byte 0 shows as a blank too
    return map;
  }();
  return glyphs;
}

// A UTF-8 screen line back in code page 437 bytes; `ok` is cleared when a
// character is not a glyph of the screen.
std::string Utf8ToCp437(const std::string& line, bool* ok) {
  std::string bytes;
  std::size_t i = 0;
  while (i < line.size()) {
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length: 0xE2 is below 0xF0, so 3 bytes. If the line ends inside a
    // character, `i` passes the end and the loop stops.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const auto glyph = GlyphBytes().find(line.substr(i, length));
    if (glyph == GlyphBytes().end()) {
      *ok = false;
      bytes += '?';
    } else {
      bytes += static_cast<char>(glyph->second);
    }
    i += length;
  }
  return bytes;
}

}  // namespace

std::string Snapshot::Slice(int row, int from, int to) const {
  std::string text = rows[row - 1];
  // Rows come without trailing blanks, so a short one is padded first; substr would throw for a
  // start past the end. Columns 29 to 35 become substr(28, 7).
  text.resize(std::max<std::size_t>(text.size(), to), ' ');
  return text.substr(from - 1, to - from + 1);
}

std::vector<Snapshot> ParseSnapshots(const std::string& out, std::vector<std::string>* other, std::string* problem) {
  std::vector<Snapshot> snapshots;
  std::vector<std::string> pending;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      *problem += "output does not end with a line end; ";
      end = out.size();
    }
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line != "\f") {
      pending.push_back(line);
      continue;
    }
    if (pending.size() < 25) {
      *problem += "a snapshot of " + std::to_string(pending.size()) + " lines; ";
      pending.clear();
      continue;
    }
    // With 27 lines pending, the first 2 go to `other` and the last 25 are the screen.
    other->insert(other->end(), pending.begin(), pending.end() - 25);
    Snapshot snapshot;
    for (auto line = pending.end() - 25; line != pending.end(); ++line) {
      bool ok = true;
      snapshot.rows.push_back(Utf8ToCp437(*line, &ok));
      if (!ok) *problem += "snapshot " + std::to_string(snapshots.size() + 1) + " holds a non-screen character; ";
      if (!line->empty() && line->back() == ' ') *problem += "a snapshot line keeps trailing blanks; ";
    }
    snapshots.push_back(snapshot);
    pending.clear();
  }
  other->insert(other->end(), pending.begin(), pending.end());
  return snapshots;
}

std::string ControlBytesIn(const std::string& text) {
  std::string found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // The unsigned byte matters: as negative chars, UTF-8 bytes above 127 would count as below 32.
    // A tab at offset 3 is given as "3:9 ".
    if ((byte < 32 && byte != '\n' && byte != '\f') || byte == 127) {
      found += std::to_string(i) + ":" + std::to_string(byte) + " ";
    }
  }
  return found;
}

std::string SnapshotsTakenDuring(const std::function<void()>& action) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return "";
  StartConsoleOutput(ConsoleOutput::Snapshots, stream);
  try {
    action();
  } catch (...) {
    // The console is taken off the stream before the stream is closed, here and on the normal
    // path.
    StartConsoleOutput(ConsoleOutput::None);
    std::fclose(stream);
    throw;
  }
  // Read before the presentation ends: ending it may add a snapshot of the
  // final screen, and only the pauses count.
  std::fflush(stream);
  std::string text;
  std::rewind(stream);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
  StartConsoleOutput(ConsoleOutput::None);
  std::fclose(stream);
  return text;
}

}  // namespace mrak::testing
