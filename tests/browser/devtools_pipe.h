#pragma once
// Headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe): commands go in on the browser's fd 3, answers
// and events come out on its fd 4, each message a JSON text ended by a NUL.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace fathomly::testing {

class HeadlessChromium {
 public:
  // Starts the browser with a fresh profile in `profile_dir`; its own output
  // goes to `log_file`.
  HeadlessChromium(const std::filesystem::path& chromium, const std::filesystem::path& profile_dir,
                   const std::filesystem::path& log_file);
  ~HeadlessChromium();  // kills the browser and its helpers
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends one command and returns its answer: an object with "result" or
  // "error". Events that arrive in between are skipped. A broken pipe or no
  // answer in time gives {"error": {"message": ...}}.
  nlohmann::json Call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& session_id = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  bool Send(const std::string& message);
  // The next complete message; false on time-out or when the pipe closed.
  bool Receive(std::string& message, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string pending_;  // bytes read past the last complete message
};

// Evaluates a JavaScript expression in the page (awaiting a promise) and
// returns its value, or {"exception": text} when it threw or failed.
nlohmann::json Evaluate(HeadlessChromium& browser, const std::string& session_id,
                        const std::string& expression);

}  // namespace fathomly::testing
