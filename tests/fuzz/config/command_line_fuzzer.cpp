// Argument vectors (words separated by NUL bytes) for the program's command
// line: parsing always ends in values, or in an exit with status 0 after
// output, or status 1 after exactly one complaint line.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// "@0" .. "@2" name small arguments files; other "@" words name no file, so
// that the fuzzer never reads devices or the machine's own files.
std::string ArgumentsFile(char which) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/fuzz-args-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string path = made == nullptr ? "/tmp" : made;
    std::ofstream(path + "/0") << "--use_ratelimit\n# comment\n--rate_limit_size=5\n";
    std::ofstream(path + "/1") << "-c\n/etc/x.yaml\r\n\n  \n";
    std::ofstream(path + "/2") << "@0\n--\nextra\n";
    return path;
  }();
  return dir + "/" + which;
}

std::vector<std::string> Words(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (words.size() == 64) break;
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  for (std::string& word : words) {
    if (word.size() > 1 && word[0] == '@') {
      word = (word.size() == 2 && word[1] >= '0' && word[1] <= '2') ? "@" + ArgumentsFile(word[1])
                                                                    : "@/nonexistent/fuzz";
    }
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = Words(data, size);
  const auto outcome = fathomly::config::ParseArguments("/usr/bin/fathomly", words, 80);
  if (!outcome.exit) {
    Check(outcome.standard_output.empty() && outcome.standard_error.empty());
    (void)fathomly::config::ToCommandLine(outcome.values);
    return 0;
  }
  Check(outcome.exit_status == 0 || outcome.exit_status == 1);
  if (outcome.exit_status == 1) {
    const std::string& complaint = outcome.standard_error;
    const std::string prefix = "fathomly: error: ";
    const std::string suffix = ", try --help\n";
    Check(outcome.standard_output.empty());
    Check(complaint.rfind(prefix, 0) == 0);
    Check(complaint.size() >= prefix.size() + suffix.size());
    Check(complaint.compare(complaint.size() - suffix.size(), suffix.size(), suffix) == 0);
  } else {
    // Only completion may have nothing to say.
    const bool completion = std::any_of(words.begin(), words.end(), [](const std::string& word) {
      return word.rfind("--completion-bash", 0) == 0;
    });
    Check(completion || !outcome.standard_output.empty() || !outcome.standard_error.empty());
  }
  return 0;
}
