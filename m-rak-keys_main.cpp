// m-rak-keys: the tool of the people who keep question databases. It enciphers
// a text file into a key file, one line a record, under the installation's
// site key; writes a key file's records back as lines; and checks a key file.
// Key files are read and written by the same code as in the nightly run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "config/settings.h"
#include "util/file_utils.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

constexpr int kKeyChannel = 1;
const char kProgram[] = "m-rak-keys";

const char kGeneralHelp[] =
    "Usage: m-rak-keys COMMAND [--ini PATH] ARGUMENTS\n"
    "\n"
    "Enciphers and checks question databases (QUES<n>.KEY) under the SiteKey of\n"
    "m-rak.ini in the current directory, or of the settings file given by --ini.\n"
    "\n"
    "Commands:\n"
    "  encode TEXT KEYFILE     one record for each line of TEXT\n"
    "  decode [--crlf] KEYFILE each record as one line on standard output\n"
    "  check KEYFILE           counts the records by question type, lists problems\n"
    "\n"
    "m-rak-keys COMMAND --help tells more. Exit status: 0 done, 1 problems found\n"
    "or a failure, 2 a usage error.\n";

const char kEncodeHelp[] =
    "Usage: m-rak-keys encode [--ini PATH] TEXT KEYFILE\n"
    "\n"
    "Enciphers each line of the text file TEXT as one record of KEYFILE, the\n"
    "first under the site key, each later one under the record before it, and\n"
    "replaces KEYFILE with the result. Lines end in LF or CR LF; the line end is\n"
    "not part of the record, and a last line without a line end is a line too.\n"
    "\n"
    "Nothing is written when a line cannot be carried: a CR inside it, more than\n"
    "255 characters, a ciphertext holding the bytes 255 255 or ending in 255\n"
    "(change the line a little; the lines after it change their ciphertexts\n"
    "too), or an empty line that a non-empty line follows. Every such line is\n"
    "named on standard error.\n";

const char kDecodeHelp[] =
    "Usage: m-rak-keys decode [--ini PATH] [--crlf] KEYFILE\n"
    "\n"
    "Writes each record of KEYFILE as one line on standard output, ended by LF,\n"
    "or by CR LF with --crlf. So decode gives back the text that encode took\n"
    "when its lines all ended in LF (or, with --crlf, all in CR LF) and its last\n"
    "line had a line end. Problems (a file that ends inside a record, a record\n"
    "over 255 bytes, a record holding a CR or LF) are named on standard error\n"
    "and give the exit status 1.\n";

const char kCheckHelp[] =
    "Usage: m-rak-keys check [--ini PATH] KEYFILE\n"
    "\n"
    "Reads KEYFILE under the site key and reports its record count and the\n"
    "count of each question type as the statistics panel shows them. Names on\n"
    "standard error every problem: a file that ends inside a record (no\n"
    "terminator), a record over 255 bytes, an empty record that a non-empty\n"
    "record follows, and a record that does not begin with a question number,\n"
    "a dash and a type code 1 to 5 (which is how a record shows whose ciphertext\n"
    "held 255 255 or ended in 255: it was cut there, and the record after it\n"
    "reads wrong as well). Exit status 1 when there was any.\n";

struct Arguments {
  std::string command;
  std::string iniPath = mrak::kSettingsFileName;
  bool crlf = false;
  bool help = false;
  std::vector<std::string> operands;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A problem found in the input: reported, and the run goes on to find the rest.
struct Problems {
  std::vector<std::string> lines;
  void Add(const std::string& line) { lines.push_back(line); }
  int Report() const {
    for (const std::string& line : lines) std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    return lines.empty() ? kExitOk : kExitProblems;
  }
};

Arguments ParseArguments(const std::vector<std::string>& words) {
  Arguments a;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!optionsEnded && w == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (w == "--help" || w == "-h")) {
      a.help = true;
    } else if (!optionsEnded && w == "--ini") {
      if (i + 1 == words.size()) throw UsageError("--ini needs the path of a settings file");
      a.iniPath = words[++i];
    } else if (!optionsEnded && w.rfind("--ini=", 0) == 0) {
      a.iniPath = w.substr(6);
    } else if (!optionsEnded && w == "--crlf") {
      a.crlf = true;
    } else if (!optionsEnded && w.size() > 1 && w[0] == '-') {
      throw UsageError("unknown option " + w);
    } else if (a.command.empty()) {
      a.command = w;
    } else {
      a.operands.push_back(w);
    }
  }
  if (a.iniPath.empty()) throw UsageError("--ini needs the path of a settings file");
  return a;
}

const char* HelpFor(const std::string& command) {
  if (command == "encode") return kEncodeHelp;
  if (command == "decode") return kDecodeHelp;
  if (command == "check") return kCheckHelp;
  return kGeneralHelp;
}

void ExpectOperands(const Arguments& a, std::size_t count, const char* names) {
  if (a.operands.size() != count) {
    throw UsageError(a.command + " takes " + names + " (m-rak-keys " + a.command + " --help)");
  }
  if (a.crlf && a.command != "decode") throw UsageError("--crlf belongs to decode");
}

// A key file named on the command line is the user's own path: its folder
// becomes the file directory and the channel layer opens it by its base name.
struct KeyFilePath {
  std::string path;
  std::string folder;
  std::string base;
};

KeyFilePath SplitKeyFilePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  KeyFilePath p{path, ".", path};
  if (slash != std::string::npos) {
    p.folder = slash == 0 ? "/" : path.substr(0, slash);
    p.base = path.substr(slash + 1);
  }
  if (p.base.empty() || p.base == "." || p.base == "..") throw UsageError(path + " is not a file name");
  return p;
}

// Points the file directory at the key file's folder, once the file is known to
// be there under exactly its name (the channel layer matches names without
// regard to case, and must not open a look-alike or create the file).
KeyFilePath LocateExistingKeyFile(const std::string& path) {
  KeyFilePath p = SplitKeyFilePath(path);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw std::runtime_error(path + ": not a regular file");
  mrak::SetFileDirectory(p.folder);
  if (mrak::ResolveFileName(p.base) != mrak::FileDirectory() + "/" + p.base) {
    throw std::runtime_error(path + ": another file in its folder has the same name in other letter case; rename one");
  }
  return p;
}

struct ReadRecord {
  std::string ciphertext;
  std::optional<std::string> plaintext;  // none for a record over 255 bytes
  bool truncated = false;
};

// Reads every record from the first on, each under the one before it.
std::vector<ReadRecord> ReadAllRecords(const KeyFilePath& file, const std::string& siteKey) {
  std::vector<ReadRecord> records;
  mrak::ReadKeyFile(file.base, kKeyChannel, siteKey, [&](const mrak::KeyRecord& record) {
    ReadRecord r;
    r.ciphertext = record.ciphertext;
    if (!record.tooLong) r.plaintext = record.plaintext;
    r.truncated = record.truncated;
    records.push_back(std::move(r));
  });
  return records;
}

std::string RecordLabel(std::size_t index) { return "record " + std::to_string(index + 1); }

void AddReadingProblems(const std::string& path, const std::vector<ReadRecord>& records, Problems& problems) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ReadRecord& r = records[i];
    if (!r.plaintext) {
      problems.Add(path + ": " + RecordLabel(i) + " has " + std::to_string(r.ciphertext.size()) +
                   " bytes, over the limit of 255; it cannot be deciphered");
    }
    if (r.truncated) problems.Add(path + ": " + RecordLabel(i) + " has no terminator: the file ends inside it");
  }
}

// A question record begins with its number, a dash and a type code 1 to 5.
bool LooksLikeQuestionRecord(const std::string& record) {
  std::size_t digits = 0;
  while (digits < record.size() && record[digits] >= '0' && record[digits] <= '9') ++digits;
  return digits > 0 && digits + 1 < record.size() && record[digits] == '-' && record[digits + 1] >= '1' &&
         record[digits + 1] <= '5';
}

bool WriteOut(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

int Check(const Arguments& a, const std::string& siteKey) {
  const KeyFilePath file = LocateExistingKeyFile(a.operands[0]);
  const std::vector<ReadRecord> records = ReadAllRecords(file, siteKey);

  Problems problems;
  AddReadingProblems(file.path, records, problems);
  mrak::QuestionTypeCounts counts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ReadRecord& r = records[i];
    if (!r.plaintext) continue;
    mrak::CountQuestionType(counts, mrak::ParseQuestionRecord(*r.plaintext));
    const bool last = i + 1 == records.size();
    if (r.plaintext->empty()) {
      if (!last && !records[i + 1].ciphertext.empty()) {
        problems.Add(file.path + ": " + RecordLabel(i) + " is empty and a non-empty record follows it: that record has no key");
      }
    } else if (!LooksLikeQuestionRecord(*r.plaintext)) {
      problems.Add(file.path + ": " + RecordLabel(i) +
                   " does not begin with a question number, a dash and a type code 1 to 5 (a ciphertext that held "
                   "255 255 or ended in 255 was cut there and spills into the record after it; a file under another "
                   "site key reads wrong from record 1)");
    }
  }

  std::string report = file.path + ": " + std::to_string(records.size()) + (records.size() == 1 ? " record\n" : " records\n");
  for (const mrak::PanelLine& line : mrak::QuestionStatsPanel("", counts)) {
    if (line.row >= 8) report += line.text + "\n";
  }
  if (!WriteOut(report) || std::fflush(stdout) != 0) throw std::runtime_error("cannot write the report");
  return problems.Report();
}

int Decode(const Arguments& a, const std::string& siteKey) {
  const KeyFilePath file = LocateExistingKeyFile(a.operands[0]);
  const std::vector<ReadRecord> records = ReadAllRecords(file, siteKey);

  Problems problems;
  AddReadingProblems(file.path, records, problems);
  const std::string lineEnd = a.crlf ? "\r\n" : "\n";
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].plaintext) continue;
    const std::string& line = *records[i].plaintext;
    if (line.find_first_of("\r\n") != std::string::npos) {
      problems.Add(file.path + ": " + RecordLabel(i) + " holds a CR or LF and does not come back as one line");
    }
    out += line + lineEnd;
  }
  if (!WriteOut(out) || std::fflush(stdout) != 0) throw std::runtime_error("cannot write the records");
  return problems.Report();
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

int Encode(const Arguments& a, const std::string& siteKey) {
  const std::string textPath = a.operands[0];
  const KeyFilePath file = SplitKeyFilePath(a.operands[1]);
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(textPath));

  // Every line is judged before anything is written, under the key the file
  // would give it; the chain is followed as far as the lines can be enciphered.
  Problems problems;
  std::string key = siteKey;
  bool chainKnown = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = textPath + ":" + std::to_string(i + 1) + ": ";
    if (line.find('\r') != std::string::npos) problems.Add(where + "the line holds a CR, which a record cannot carry");
    if (line.size() > mrak::kMaxRecordLength) {
      problems.Add(where + "the line has " + std::to_string(line.size()) + " characters; a record holds at most 255");
      chainKnown = false;
    } else if (chainKnown) {
      key = mrak::EncipherRecord(key, line);
      if (!mrak::CiphertextFitsFraming(key)) {
        problems.Add(where + "the line's ciphertext holds 255 255 or ends in 255, which a key file cannot carry; "
                     "change the line a little");
      }
    }
    if (line.empty() && i + 1 < lines.size() && !lines[i + 1].empty()) {
      problems.Add(where + "the line is empty and a non-empty line follows it, which would have no key");
    }
  }
  if (!problems.lines.empty()) {
    problems.Add(file.path + ": not written");
    return problems.Report();
  }

  // The records go into a temporary file beside the key file, which is put in
  // place whole at the end: a failure leaves the key file as it was.
  mrak::SetFileDirectory(file.folder);
  const std::string temporary = mrak::TemporaryNameFor(file.base);
  const std::string temporaryPath = mrak::ResolveFileName(temporary);
  try {
    mrak::OpenFile(temporary, mrak::FileMode::Output, kKeyChannel);  // empties a leftover
    mrak::CloseFile(kKeyChannel);
    key = mrak::OpenKeyFileForAppend(temporary, kKeyChannel, siteKey);
    for (const std::string& line : lines) key = mrak::AppendKeyRecord(key, line, kKeyChannel);
    mrak::SyncFile(kKeyChannel);
    mrak::CloseFile(kKeyChannel);
    if (::rename(temporaryPath.c_str(), file.path.c_str()) != 0) {
      throw std::runtime_error(file.path + ": " + std::strerror(errno));
    }
  } catch (const mrak::FileFailure& failure) {
    mrak::CloseFile(kKeyChannel);
    ::unlink(temporaryPath.c_str());
    throw std::runtime_error(file.path + ": cannot be written (" + failure.reason() + ")");
  } catch (...) {
    mrak::CloseFile(kKeyChannel);
    ::unlink(temporaryPath.c_str());
    throw;
  }
  return kExitOk;
}

int Run(const std::vector<std::string>& words) {
  const Arguments a = ParseArguments(words);
  if (a.help) {
    std::fputs(HelpFor(a.command), stdout);
    return kExitOk;
  }
  if (a.command.empty()) throw UsageError("no command (m-rak-keys --help)");
  if (a.command != "encode" && a.command != "decode" && a.command != "check") {
    throw UsageError("unknown command " + a.command + " (m-rak-keys --help)");
  }
  ExpectOperands(a, a.command == "encode" ? 2 : 1, a.command == "encode" ? "TEXT and KEYFILE" : "one KEYFILE");
  // The site key is read before the file directory moves to the key file's folder.
  const std::string siteKey = mrak::ReadSiteKey(a.iniPath);
  if (a.command == "encode") return Encode(a, siteKey);
  if (a.command == "decode") return Decode(a, siteKey);
  return Check(a, siteKey);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitProblems;
  }
}
