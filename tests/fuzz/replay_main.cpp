// Replays seed corpora through a fuzz target's entry point outside libFuzzer:
// every regular file under each directory named on the command line (or each
// file named) is passed once to LLVMFuzzerTestOneInput, in name order. A
// target reports a finding by aborting, which ends this program and fails its
// test. A directory without any file is an error too, so that a corpus
// cannot silently go missing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The seed files of one command-line argument, sorted; empty when there are none.
std::vector<fs::path> SeedFiles(const fs::path& argument) {
  std::error_code ec;
  if (fs::is_regular_file(argument, ec)) return {argument};
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(argument, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs one seed. The bytes sit in a buffer of exactly their size, as
// libFuzzer hands them over, so that a sanitizer sees a read past the end.
bool Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (in.bad()) return false;
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_DIR_OR_FILE...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::vector<fs::path> files = SeedFiles(argv[i]);
    if (files.empty()) {
      std::cerr << argv[i] << ": no seed files\n";
      return 1;
    }
    for (const fs::path& file : files) {
      std::cout << "seed " << file.string() << std::endl;
      if (!Replay(file)) {
        std::cerr << file.string() << ": cannot be read\n";
        return 1;
      }
    }
    std::cout << "replayed " << files.size() << " seeds from " << argv[i] << '\n';
  }
  return 0;
}
