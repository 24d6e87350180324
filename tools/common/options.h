#pragma once
// The "--name value" command lines of the mock API and the load tools. Each
// tool names its options and how to read their values; a problem ends the
// tool with exit status 2 and
//   <program>: <problem>
//   usage: <usage>
// on standard error.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace fathomly::tools {

class OptionParser {
 public:
  // usage: the synopsis after "usage: ", e.g. "fathomly-mock-api [--rows N]".
  OptionParser(std::string program, std::string usage);

  // An option followed by a value. read converts the value into the tool's
  // options; a std::logic_error from it (std::stol and friends throw
  // std::invalid_argument and std::out_of_range) is "bad value for <name>".
  void Value(std::string name, std::function<void(const std::string&)> read);

  // An option on its own, without a value.
  void Switch(std::string name, std::function<void()> set);

  // Reads argv[1] onwards.
  void Parse(int argc, char** argv) const;

  // Ends the tool with problem and the usage.
  [[noreturn]] void Fail(std::string_view problem) const;

 private:
  std::string program_;
  std::string usage_;
  std::map<std::string, std::function<void(const std::string&)>, std::less<>> values_;
  std::map<std::string, std::function<void()>, std::less<>> switches_;
};

}  // namespace fathomly::tools
