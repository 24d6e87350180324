/*
 * Turns command-line words into calls on handlers registered by name. Value and Switch must fill
 * the two maps before Parse walks the words from left to right and calls the handler of each
 * option it meets, so an option given twice runs its handler twice. The first problem ends the
 * process through Fail.
 */
#include "options.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace fathomly::tools {

OptionParser::OptionParser(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

void OptionParser::Value(std::string name, std::function<void(const std::string&)> read) {
  values_.emplace(std::move(name), std::move(read));
}

void OptionParser::Switch(std::string name, std::function<void()> set) {
  switches_.emplace(std::move(name), std::move(set));
}

void OptionParser::Parse(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (const auto found = switches_.find(name); found != switches_.end()) {
      found->second();
      continue;
    }
    // Checked before the name, so that a last word is always short of its
    // value, as the tools have always said.
    if (i + 1 >= argc) Fail(std::string(name) + " needs a value");
    // Taken as it stands, even when it looks like an option: after a value option, "--rows --port"
    // hands "--port" to the handler of --rows.
    const std::string value = argv[++i];
    const auto found = values_.find(name);
    if (found == values_.end()) Fail("unknown option " + std::string(name));
    try {
      found->second(value);
    } catch (const std::logic_error&) {
      Fail("bad value for " + std::string(name));
    }
  }
}

void OptionParser::Fail(std::string_view problem) const {
  std::cerr << program_ << ": " << problem << "\nusage: " << usage_ << "\n";
  std::exit(2);
}

}  // namespace fathomly::tools
