#pragma once
// What a program's manual page says beyond its flags: a one-line summary,
// the description and further sections (environment, files, ...). The
// parser keeps it; the manual page of --help-man is written from it.

#include <string>
#include <vector>

namespace fathomly::flags {

// A term set in bold and the paragraph that explains it, e.g. an
// environment variable or a path.
struct ManualEntry {
  std::string term;
  std::string text;
};

// A section after OPTIONS: paragraphs first, then the entries.
struct ManualSection {
  std::string title;  // e.g. "ENVIRONMENT"
  std::vector<std::string> paragraphs;
  std::vector<ManualEntry> entries;
};

struct Manual {
  std::string summary;  // after the name in NAME, e.g. "Prometheus exporter for ..."
  std::string date;     // of the page's footer, e.g. "2026-12-15"; may be empty
  std::string source;   // of the page's footer, e.g. "fathomly 1.0.0"; may be empty
  std::vector<std::string> description;  // the paragraphs of DESCRIPTION
  std::vector<ManualSection> sections;   // after OPTIONS, in this order
};

}  // namespace fathomly::flags
