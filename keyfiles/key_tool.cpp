#include "keyfiles/key_tool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "util/file_utils.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kKeyChannel = 1;

// A user's path as the channel services take it: a name holding a '/' is used
// exactly as given, never matched without regard to case in the file directory.
std::string AsPath(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

void RequireRegularFile(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw std::runtime_error(path + ": not a regular file");
}

std::vector<KeyRecord> ReadAllRecords(const std::string& keyPath, const std::string& siteKey) {
  RequireRegularFile(keyPath);
  std::vector<KeyRecord> records;
  ReadKeyFile(AsPath(keyPath), kKeyChannel, siteKey, [&](const KeyRecord& record) { records.push_back(record); });
  return records;
}

std::string RecordLabel(std::size_t index) { return "record " + std::to_string(index + 1); }

void AddReadingProblems(const std::string& path, const std::vector<KeyRecord>& records,
                        std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KeyRecord& r = records[i];
    if (r.tooLong) {
      problems.push_back(path + ": " + RecordLabel(i) + " has " + std::to_string(r.ciphertext.size()) +
                         " bytes, over the limit of 255; it cannot be deciphered");
    }
    if (r.truncated) problems.push_back(path + ": " + RecordLabel(i) + " has no terminator: the file ends inside it");
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();  // CR LF
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(path + ": cannot be read");
  return text;
}

}  // namespace

KeyToolResult EncodeKeyFile(const std::string& textPath, const std::string& keyPath, const std::string& siteKey) {
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(textPath));

  // Every line is judged before anything is written, under the key the file
  // gives it; the chain is followed as far as the lines can be enciphered.
  KeyToolResult result;
  std::vector<std::string> ciphertexts;
  std::string key = siteKey;
  bool chainKnown = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = textPath + ":" + std::to_string(i + 1) + ": ";
    if (line.find('\r') != std::string::npos) {
      result.problems.push_back(where + "the line holds a CR, which a record cannot carry");
    }
    if (line.size() > kMaxRecordLength) {
      result.problems.push_back(where + "the line has " + std::to_string(line.size()) +
                                " characters; a record holds at most 255");
      chainKnown = false;
    } else if (chainKnown) {
      key = EncipherRecord(key, line);
      ciphertexts.push_back(key);
      if (!CiphertextFitsFraming(key)) {
        result.problems.push_back(where +
                                  "the line's ciphertext holds 255 255 or ends in 255, which a key file cannot carry; "
                                  "change the line a little");
      }
    }
    if (line.empty() && i + 1 < lines.size() && !lines[i + 1].empty()) {
      result.problems.push_back(where + "the line is empty and a non-empty line follows it, which would have no key");
    }
  }
  if (!result.problems.empty()) {
    result.problems.push_back(keyPath + ": not written");
    return result;
  }

  // The records go into a working file beside the key file, which is put in
  // place whole at the end: a failure leaves the key file as it was.
  try {
    WorkingFile file(TemporaryNameFor(AsPath(keyPath)), AsPath(keyPath));
    file.Open(kKeyChannel);
    for (const std::string& ciphertext : ciphertexts) WriteKeyRecord(kKeyChannel, ciphertext);
    file.PutInPlace();
  } catch (const FileFailure& failure) {
    throw std::runtime_error(keyPath + ": cannot be written (" + failure.reason() + ")");
  }
  return result;
}

KeyToolResult DecodeKeyFile(const std::string& keyPath, const std::string& siteKey, bool crlf) {
  const std::vector<KeyRecord> records = ReadAllRecords(keyPath, siteKey);
  KeyToolResult result;
  AddReadingProblems(keyPath, records, result.problems);
  const std::string lineEnd = crlf ? "\r\n" : "\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].tooLong) continue;
    const std::string& line = records[i].plaintext;
    if (line.find_first_of("\r\n") != std::string::npos) {
      result.problems.push_back(keyPath + ": " + RecordLabel(i) + " holds a CR or LF and does not come back as one line");
    }
    result.output += line + lineEnd;
  }
  return result;
}

KeyToolResult CheckKeyFile(const std::string& keyPath, const std::string& siteKey) {
  const std::vector<KeyRecord> records = ReadAllRecords(keyPath, siteKey);
  KeyToolResult result;
  AddReadingProblems(keyPath, records, result.problems);
  QuestionTypeCounts counts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KeyRecord& r = records[i];
    if (r.tooLong) continue;
    CountQuestionType(counts, ParseQuestionRecord(r.plaintext));
    const bool last = i + 1 == records.size();
    if (r.plaintext.empty()) {
      if (!last && !records[i + 1].ciphertext.empty()) {
        result.problems.push_back(keyPath + ": " + RecordLabel(i) +
                                  " is empty and a non-empty record follows it: that record has no key");
      }
    } else if (!IsQuestionRecord(r.plaintext)) {
      result.problems.push_back(
          keyPath + ": " + RecordLabel(i) +
          " does not begin with a question number, a dash and a type code 1 to 5 (a ciphertext that held "
          "255 255 or ended in 255 was cut there and spills into the record after it; a file under another "
          "site key reads wrong from record 1)");
    }
  }

  result.output = keyPath + ": " + std::to_string(records.size()) + (records.size() == 1 ? " record\n" : " records\n");
  for (const PanelLine& line : QuestionStatsPanel("", counts)) {
    if (line.row >= 8) result.output += line.text + "\n";
  }
  return result;
}

}  // namespace mrak
