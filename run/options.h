// The command line of m-rak: its options, then the game's own command line.
#pragma once

#include <string>
#include <vector>

namespace mrak {

struct RunOptions {
  bool screens = false;                  // --screens
  bool check = false;                    // --check
  bool undo = false;                     // --undo: the last night taken back
  bool force = false;                    // --force (with --undo): files written after the night put back too
  bool help = false;                     // -h or --help: the usage is printed and nothing touched
  bool version = false;                  // -V or --version: the version is printed and nothing touched
  std::string usageError;                // an unknown or misplaced option: what to tell (without the program's name)
  std::vector<std::string> commandLine;  // from the first argument that is not an option on
};

// Reads the options from the front of the arguments (those after the
// program's name): each argument that begins with '-' and is longer than
// "-" is an option, up to the first that is not one or up to "--", which
// is dropped; the rest is the command line, unchanged. Options come before
// the game's configuration name, so that a word meant as an option never
// starts a night as that name. The first of help, version or an unknown
// option ends the reading where it stands: only it is set (with the
// options before it), and the command line is empty. One of m-rak's own
// options after the configuration name (unless "--" ended the options) is a
// usage error that shows the command line with it before the name; nothing
// else is set then.
RunOptions ParseRunOptions(const std::vector<std::string>& arguments);

}  // namespace mrak
