// The work of m-rak-keys, the tool of the people who keep the question
// databases: enciphering a text into a key file, one line a record, under the
// site key; writing a key file's records back as lines or as a numbered list;
// adding records to a key file; editing one in a text editor; checking one.
// Each works on paths as the user gave them and gives its output, warnings
// and problems; the program prints them. The key files are read and written
// by the same code as in the nightly run, and every key file is replaced
// whole: written beside it, flushed to disk and renamed over it, keeping its
// permissions, so that a failure leaves it as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "keyfiles/key_check.h"

namespace mrak {

struct KeyToolResult {
  std::string output;                 // for standard output (or the output file)
  std::vector<std::string> warnings;  // one line each; the command still did its work
  std::vector<std::string> problems;  // one line each, naming the file and the record or line; the command failed
};

struct KeyToolOptions {
  // Texts in and out are UTF-8, converted from and to code page 437 (a byte
  // 0 of a record comes out as U+0000, so that it comes back). Otherwise a
  // text's bytes are the records' bytes.
  bool utf8 = false;
  bool crlf = false;  // decode: lines end in CR LF rather than LF
  int width = 0;      // list: a record's line is shortened to this many characters; 0 keeps it whole
};

// A text given to be enciphered: its bytes, and the name its lines go by in
// warnings and problems ("QUES1.TXT:3: ...").
struct KeyToolText {
  std::string name;
  std::string bytes;
};

inline const std::string kStandardInputName = "standard input";

// The text file at `path`, or standard input for "-". Throws
// std::runtime_error when it cannot be read.
KeyToolText ReadKeyToolText(const std::string& path);

// Enciphers each line of the text (LF or CR LF line ends; a last line without
// one is a line too; with utf8, a byte order mark at the start is dropped) as
// one record of the key file, which is replaced whole. Every line is judged
// first; when any cannot be carried (with utf8, invalid UTF-8 or a character
// without a code page 437 form, named by its column in characters, or one that
// stands for a CR or LF; a CR inside, more than 255 characters, a ciphertext
// holding 255 255 or ending in 255, an empty line that a non-empty line
// follows) nothing is written and each such line is a problem. A line that
// does not begin with a question number, a dash and a type code 1 to 5 is a
// warning (the night counts such a record nowhere, or by another code), and
// so is, without utf8, the first line that looks like UTF-8. Throws
// std::runtime_error when a file cannot be read or written.
KeyToolResult EncodeKeyFile(const KeyToolText& text, const std::string& keyPath, const std::string& siteKey,
                            const KeyToolOptions& options);

// Appends each line of the text as a record of the existing key file, as the
// night appends to a game's question file: the first under the ciphertext of
// the file's last record (the site key for an empty file), each later one
// under the record before it; a last record that the file ends inside gets
// its terminator completed first (a warning). The lines are judged as encode
// judges them, and a non-empty first line after an empty last record is a
// problem too; on any problem nothing is written. A missing key file is a
// failure (encode makes a new one).
KeyToolResult AddToKeyFile(const std::string& keyPath, const KeyToolText& text, const std::string& siteKey,
                           const KeyToolOptions& options);

// Each record as one line ended by LF (or CR LF), in output. A file that ends
// inside a record, a record over 255 bytes and a record holding a CR or LF are
// problems.
KeyToolResult DecodeKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options);

// One line per record (its position, question number, type label and the text
// after its type code; shortened to options.width), then the record count and
// the count of each question type as the statistics panel counts them, in
// output. Damage is a problem, as for decode.
KeyToolResult ListKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options);

// The record count and the count of each question type as the statistics
// panel counts them, in output; every damage and every record that is not a
// question record is a problem, and so is a first record that is one but
// does not read under the site key as `judge` finds.
KeyToolResult CheckKeyFile(const std::string& keyPath, const std::string& siteKey,
                            SiteKeyJudge judge = JudgeSiteKey);

// What editing needs from the program that runs it.
struct KeyToolEditor {
  // The editor as the user set it, which may hold arguments: run as
  // /bin/sh -c '<command> "$1"' <command> <file>, the file never part of the
  // command text.
  std::string command;
  // Called when the edited text failed its check, with the problems (and the
  // warnings) found: shows them and gives true to open the editor again on the
  // text as it was left.
  std::function<bool(const KeyToolResult& failed)> editAgain;
};

// Decodes the key file (refusing one that decode would not give back whole)
// into a private temporary file (mode 600, in $TMPDIR or /tmp), runs the
// editor on it, and when the editor exits 0 with the text changed encodes it
// over the key file as encode does. The temporary file is removed at the end,
// and also when SIGTERM, SIGHUP, or (while no editor runs) SIGINT or SIGQUIT
// ends the program; the two that a terminal sends the editor's whole group,
// SIGINT and SIGQUIT, are left to the editor while it runs. An editor that
// exits otherwise, or an answer of no, leaves the key file as it was and is
// a problem.
KeyToolResult EditKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options,
                          const KeyToolEditor& editor);

// Writes a decoded or listed text to the file at `path`, replacing it whole.
// Throws std::runtime_error when it cannot be written, or when `path` is the
// key file itself.
void WriteOutputFile(const std::string& path, const std::string& bytes, const std::string& keyPath);

}  // namespace mrak
