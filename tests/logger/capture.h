#pragma once
// Test helpers: a temporary directory, standard error redirected into a file,
// a pseudo-terminal, and reading a whole file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/unique_fd.h"

namespace fathomly::logger::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fathomly-logger-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
    EXPECT_FALSE(path_.empty());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points file descriptor 2 at a temporary file while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(dir_ / "stderr"), saved_(::dup(2)) {
    const utils::UniqueFd capture(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ::dup2(capture.get(), 2);
  }
  ~StderrCapture() { ::dup2(saved_.get(), 2); }
  std::string Read() const { return ReadWholeFile(file_); }

 private:
  TempDir dir_;
  std::string file_;
  utils::UniqueFd saved_;
};

// A pseudo-terminal: the logger writes to the terminal side, the test reads
// what arrives at the controlling side.
struct PseudoTerminal {
  PseudoTerminal() : controller(::posix_openpt(O_RDWR | O_NOCTTY)) {
    EXPECT_TRUE(controller.valid());
    EXPECT_EQ(::grantpt(controller.get()), 0);
    EXPECT_EQ(::unlockpt(controller.get()), 0);
    terminal.reset(::open(::ptsname(controller.get()), O_RDWR | O_NOCTTY));
    EXPECT_TRUE(terminal.valid());
  }
  // What has arrived so far; the terminal turns "\n" into "\r\n".
  std::string Drain() const {
    ::fcntl(controller.get(), F_SETFL, O_NONBLOCK);
    std::string received;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(controller.get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
  }

  utils::UniqueFd controller;
  utils::UniqueFd terminal;
};

// Sets the process's file-creation mask while it lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

}  // namespace fathomly::logger::testing
