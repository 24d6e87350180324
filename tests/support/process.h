#pragma once
// Starts a program as a child process for end-to-end tests, with its standard
// output and standard error captured in files, and stops it again.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fathomly::testing {

struct ProcessOptions {
  std::vector<std::string> args;               // without argv[0]
  std::map<std::string, std::string> set_env;  // added to (or replacing) the test's environment
  std::vector<std::string> unset_env;          // removed from it
  std::filesystem::path working_directory;     // empty: the test's own
};

class Process {
 public:
  Process(std::filesystem::path program, ProcessOptions options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // Waits for the child to end; returns its exit status, or nullopt on
  // time-out. A child ended by a signal reports 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool running();

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the captured standard output (or error) contains the text.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;
  // Whether the child holds a TCP socket listening on the port (IPv4 or
  // IPv6). While it does, no other program can listen on that address and
  // port (short of SO_REUSEPORT on both sides), so what answers there is the
  // child.
  bool ListensOn(int port) const;

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A scratch directory removed again when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago. Another program may
// take it before the child that is handed the number binds it: check with
// Process::ListensOn before trusting an answer on it.
int FreePort();

// The program's path as the shell finds it on PATH, or nullopt.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

std::string ReadFile(const std::filesystem::path& path);

// Whether this system's /proc/PID/stat gives a process's memory. qemu-user,
// which runs the arm64 build's tests, writes 0 for the virtual and resident
// size; the tests then expect the exporter to report 0 as well.
bool ProcStatReportsMemory();

}  // namespace fathomly::testing
