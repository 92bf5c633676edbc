// The command line and the child programs: the bulletin program at the end
// of a night, and the key keepers' editor.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// The arguments joined by single blanks, leading blanks removed; letter case kept.
std::string CommandLineText(const std::vector<std::string>& arguments);

// The program file this process runs, by its absolute path with every link
// resolved, or "" when the system cannot tell.
std::string ProgramFile();

// Where a program RunCommand would start is: the file directory first (name
// matched without regard to case, an executable regular file), then each
// directory of PATH (exact name; empty entries skipped); a name holding a '/'
// is a path of its own. `file` is "" when there is none, and `why` then says
// what stands in the way, as a sysop needs to hear it: "was not found in the
// game directory or on PATH", "in the game directory is not executable
// (mode 0644), and none is on PATH", "in the game directory is a directory, ...".
struct ProgramLookup {
  std::string file;
  std::string why;
};
ProgramLookup FindProgram(const std::string& program);

// Why the system would refuse to start the program file (as FindProgram
// found it), looked at without starting it: "" when nothing stands in the
// way that can be seen beforehand; for a script whose first line names an
// interpreter that is not there or cannot run, "its first line names
// /usr/bin/python9, which does not exist"; for a file that is neither a
// program nor a script, "Exec format error (a script needs a first line such
// as #!/bin/sh)". The night says the same when a start fails.
std::string StartProblem(const std::string& file);

// How a child program ran.
struct ChildOutcome {
  std::string file;      // the program file started ("" when none was found)
  std::string notFound;  // why none was found (FindProgram)
  int startError = 0;    // the system's error when it was found but could not be started
  int status = -1;       // its exit status, or 128 plus the signal that ended it
  int signal = 0;        // the signal that ended it, 0 when it exited
  bool timedOut = false; // it ran past its time and was ended
  int endedBy = 0;       // the signal that told the night to end while it ran: it was ended
  int leftRunning = 0;   // programs it started that were still running at its end, and were ended
};

// Runs `program` with `arguments` (no shell: nothing in them can change what
// runs; argv[0] is `program` as given) and waits for it, at most
// timeoutSeconds (0: for ever). It runs in a process group of its own, with
// the signals the night ignores back at their usual actions (but those the
// night was started with ignored); on a terminal it is handed the terminal
// for its run. The night is the subreaper of everything it starts, so when
// its time is up, when SIGINT or SIGTERM tells the night to end meanwhile
// (a signal the night ignores is not passed on), and when it has ended,
// every program it started that still runs, in whatever group or session, is
// ended with it: SIGTERM, then SIGKILL 5 s later. Returns once all are gone
// (a few seconds more at most for what SIGKILL does not end at once).
ChildOutcome RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                        long long timeoutSeconds = 0);

// Notes the signals the program was started with ignored (a command a script
// put in the background ignores SIGINT, nohup SIGHUP): they stay ignored for
// the programs RunCommand starts. Called first thing in main.
void NoteInheritedSignals();

// "SIGTERM" for SIGTERM.
std::string SignalName(int signal);

// Runs the editor command on a file as a shell runs it, with the file's
// name as the shell's $1, so that nothing in the name can change what runs,
// and waits for it. It shares the terminal and the process group: SIGINT and
// SIGQUIT, which a terminal sends the whole group, are left to the editor
// while it runs; SIGTERM and SIGHUP are passed on to it, and then take their
// effect here. Gives the wait status, or -1 with errno set when it could not
// be started.
int RunEditor(const std::string& command, const std::string& file);

}  // namespace mrak
