// The work of m-rak-keys, the tool of the people who keep the question
// databases: enciphering a text file into a key file, one line a record, under
// the site key; writing a key file's records back as lines; checking a key
// file. Each works on paths as the user gave them and gives its output and the
// problems it found; the program prints them. The key files are read and
// written by the same code as in the nightly run.
#pragma once

#include <string>
#include <vector>

namespace mrak {

struct KeyToolResult {
  std::string output;                 // for standard output
  std::vector<std::string> problems;  // one line each, naming the file and the record or line
};

// Enciphers each line of the text file (LF or CR LF line ends; a last line
// without one is a line too) as one record of the key file, which is replaced
// whole. Every line is judged first; when any cannot be carried (a CR inside,
// more than 255 characters, a ciphertext holding 255 255 or ending in 255, an
// empty line that a non-empty line follows) nothing is written and each such
// line is a problem. Throws std::runtime_error when a file cannot be read or
// written.
KeyToolResult EncodeKeyFile(const std::string& textPath, const std::string& keyPath, const std::string& siteKey);

// Each record as one line ended by LF (or CR LF), in output. A file that ends
// inside a record, a record over 255 bytes and a record holding a CR or LF are
// problems.
KeyToolResult DecodeKeyFile(const std::string& keyPath, const std::string& siteKey, bool crlf);

// The record count and the count of each question type as the statistics
// panel shows them, in output; every damage and every record that is not a
// question record is a problem.
KeyToolResult CheckKeyFile(const std::string& keyPath, const std::string& siteKey);

}  // namespace mrak
