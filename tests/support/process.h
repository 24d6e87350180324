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

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

std::string ReadFile(const std::filesystem::path& path);

}  // namespace fathomly::testing
