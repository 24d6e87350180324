/*
 * Starts Chromium as a child process and exchanges NUL-ended JSON messages with it over two pipes.
 * The constructor forks and keeps the parent's pipe ends; Call numbers a command, writes it
 * through Send, then pulls messages from Receive until one carries the same id. Evaluate builds on
 * Call to run JavaScript in a page. Failures come back as JSON objects, not exceptions, so a test
 * can print them. Bytes read beyond one message wait in pending_ for the next Receive, so calls on
 * one browser must not overlap.
 */
#include "browser/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

namespace fathomly::testing {
namespace {

// Has the same shape as a DevTools error answer, so callers check one "error" key for both
// protocol and pipe failures.
nlohmann::json Failure(const std::string& message) { return {{"error", {{"message", message}}}}; }

std::vector<std::string> ChromiumArgs(const std::filesystem::path& chromium,
                                      const std::filesystem::path& profile_dir) {
  // The path comes first because ExecChromium uses the first element both as the file to run and
  // as argv[0]; execv does not search PATH.
  return {chromium.string(),
          "--headless",
          "--no-sandbox",  // the tests run as root
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile_dir.string(),
          "--remote-debugging-pipe",
          "about:blank"};
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChromium(const std::vector<std::string>& args, int commands, int answers,
                               int log) {
  setpgid(0, 0);  // one group, so that the helpers go down with the browser
  // Move the pipe ends out of the way before they take the places 3 and 4.
  const int in = fcntl(commands, F_DUPFD, 10);
  // F_DUPFD picks the lowest free number from 10 up. Without it, an answers end that already was 3
  // would be overwritten by the first dup2, and a commands end at 3 would keep its close-on-exec
  // flag, since dup2 onto itself changes nothing.
  const int out = fcntl(answers, F_DUPFD, 10);
  if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(126);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the test
  // process, which would otherwise run or print twice.
  _exit(127);
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::filesystem::path& chromium,
                                   const std::filesystem::path& profile_dir,
                                   const std::filesystem::path& log_file) {
  std::array<int, 2> commands{};
  std::array<int, 2> answers{};
  // Close-on-exec keeps the parent's ends out of the browser; holding its own write end of the
  // command pipe, it would never see that pipe close.
  if (pipe2(commands.data(), O_CLOEXEC) != 0) return;
  if (pipe2(answers.data(), O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    return;
  }
  const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::vector<std::string> args = ChromiumArgs(chromium, profile_dir);

  pid_ = fork();
  if (pid_ == 0) ExecChromium(args, commands[0], answers[1], log);
  // The parent drops the child's ends. With answers[1] still open here, a read would not report
  // end of stream after the browser died.
  close(commands[0]);
  close(answers[1]);
  if (log >= 0) close(log);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  // The pipe ends are stored before this return, so the destructor closes them even when fork
  // failed.
  if (pid_ < 0) return;
  setpgid(pid_, pid_);       // also here, so that the group exists before any kill
  signal(SIGPIPE, SIG_IGN);  // a dead browser must fail a write, not end the test
}

HeadlessChromium::~HeadlessChromium() {
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // Up to 50 waits of 100 ms give the browser about 5 seconds to exit by itself before SIGKILL;
  // waitpid also reaps it, so no zombie remains.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // helpers that outlived the browser
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// A pipe may take part of a long message, so the loop goes on from the bytes already sent; the NUL
// goes out as the last byte.
bool HeadlessChromium::Send(const std::string& message) {
  std::string framed = message;
  framed.push_back('\0');
  std::size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = write(to_browser_, framed.data() + sent, framed.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool HeadlessChromium::Receive(std::string& message,
                               std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Buffered data is looked at before the clock: with "a", NUL, "b" pending, this returns "a" at
    // once and keeps "b" as the start of the next message.
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{from_browser_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the browser closed its end; poll also wakes for that, so a dead browser ends the
    // wait before the deadline.
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

nlohmann::json HeadlessChromium::Call(const std::string& method, const nlohmann::json& params,
                                      const std::string& session_id,
                                      std::chrono::milliseconds timeout) {
  if (!started()) return Failure("chromium did not start");
  const int id = next_id_++;
  nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) command["sessionId"] = session_id;
  if (!Send(command.dump())) return Failure("cannot write to chromium");

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  while (Receive(message, deadline)) {
    nlohmann::json answer = nlohmann::json::parse(message, nullptr, false);
    // Events have no id and fall back to -1, which next_id_ never yields as it counts up from 1. A
    // late answer to an earlier call that timed out has a smaller id and is skipped too.
    if (answer.is_object() && answer.value("id", -1) == id) return answer;
  }
  return Failure("no answer from chromium to " + method);
}

nlohmann::json Evaluate(HeadlessChromium& browser, const std::string& session_id,
                        const std::string& expression) {
  const nlohmann::json answer = browser.Call(
      "Runtime.evaluate",
      {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session_id);
  if (answer.contains("error")) return {{"exception", answer["error"].dump()}};
  const nlohmann::json& result = answer["result"];
  if (result.contains("exceptionDetails")) {
    return {{"exception", result["exceptionDetails"].dump()}};
  }
  // An expression that gives undefined has no "value" member and comes back as null.
  return result["result"].value("value", nlohmann::json());
}

}  // namespace fathomly::testing
