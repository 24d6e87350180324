#include "flags/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "utils/ascii.h"

namespace fathomly::flags {
namespace {

constexpr std::size_t kIndent = 2;          // before every row
constexpr std::size_t kLongFormLimit = 30;  // forms this wide get the help on the next line
constexpr std::size_t kGap = 2;             // between a form and its help text

// Number of characters (UTF-8 code points) in text, for column alignment.
std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A text in double quotes with backslash escapes for quotes, backslashes and
// control characters; other UTF-8 text is kept as it is.
std::string QuoteText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      utils::AppendHexByte(quoted, byte, utils::HexCase::kLower);
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Lines of at most width characters, broken between words; a longer word
// stands on a line of its own.
std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : SplitWords(text)) {
    if (!line.empty() && Characters(line) + 1 + Characters(word) > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<const Flag*> VisibleFlags(const Parser& parser) {
  std::vector<const Flag*> visible;
  for (const Flag& flag : parser.Flags()) {
    if (!flag.hidden) visible.push_back(&flag);
  }
  return visible;
}

// The form as it stands in its row: flags without a short form get four
// spaces so that all long names line up.
std::string PaddedForm(const Flag& flag) {
  return (flag.short_name != '\0' ? "" : "    ") + FlagForm(flag);
}

std::optional<int> ParseColumns(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// troff: a backslash is written \e, a minus \-, and a line must not start
// with a control character.
std::string Troff(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else if (c == '\n') {
      escaped += ' ';
    } else {
      escaped += c;
    }
  }
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped;
}

// Paragraphs of running text, separated by .PP.
std::string Paragraphs(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) text += ".PP\n";
    text += Troff(paragraphs[i]) + "\n";
  }
  return text;
}

// An argument of a macro line in double quotes. Hyphens stay hyphens there:
// the date and the version are no command-line text.
std::string Argument(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\') {
      quoted += "\\e";
    } else if (c == '"') {
      quoted += "\\(dq";
    } else if (c != '\n') {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Manual page titles are written in capitals; only ASCII letters change.
std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string FlagForm(const Flag& flag) {
  std::string form;
  if (flag.short_name != '\0') form = std::string("-") + flag.short_name + ", ";
  form += "--";
  if (flag.kind == FlagKind::kBool) form += "[no-]";
  form += flag.name;
  // As kingpin writes them: a free text quoted, a choice or a number bare,
  // and a list with "..." after its default.
  if (flag.kind == FlagKind::kText) {
    form += "=" + (flag.choices.empty() ? QuoteText(flag.default_text) : flag.default_text);
  }
  if (flag.kind == FlagKind::kDuration || flag.kind == FlagKind::kInteger) {
    form += "=" + flag.default_text;
  }
  if (flag.kind == FlagKind::kTextList) form += "=" + flag.default_text + " ...";
  return form;
}

std::string HelpScreen(const Parser& parser, int width) {
  const std::vector<const Flag*> flags = VisibleFlags(parser);
  std::size_t widest = 0;
  for (const Flag* flag : flags) {
    const std::size_t length = Characters(PaddedForm(*flag));
    if (length < kLongFormLimit) widest = std::max(widest, length);
  }
  const std::size_t help_column = kIndent + widest + kGap;
  const std::size_t help_width =
      width > static_cast<int>(help_column) ? static_cast<std::size_t>(width) - help_column : 1;
  const std::string column_padding(help_column, ' ');

  std::string screen = "usage: " + parser.Name() + " [<flags>]\n\n\nFlags:\n";
  for (const Flag* flag : flags) {
    const std::string form = PaddedForm(*flag);
    const std::vector<std::string> lines = Wrap(flag->help, help_width);
    screen += std::string(kIndent, ' ') + form;
    const std::size_t length = Characters(form);
    if (length >= kLongFormLimit) {
      screen += std::string(kGap, ' ');
      for (const std::string& line : lines) screen += "\n" + column_padding + line;
    } else {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        screen += i == 0 ? std::string(widest - length + kGap, ' ') : "\n" + column_padding;
        screen += lines[i];
      }
    }
    screen += '\n';
  }
  screen += '\n';
  return screen;
}

std::string ManPage(const Parser& parser) {
  const Manual& manual = parser.GetManual();
  const std::string name = Troff(parser.Name());
  std::string page;
  page += ".TH " + Argument(UpperCase(parser.Name())) + " 1 " + Argument(manual.date) + " " +
          Argument(manual.source) + " \"User Commands\"\n";
  // Paths and flag names break badly at hyphenation points.
  page += ".nh\n";
  page += ".SH NAME\n" + name;
  if (!manual.summary.empty()) page += " \\- " + Troff(manual.summary);
  page += "\n.SH SYNOPSIS\n.B " + name + "\n[<flags>]\n";
  if (!manual.description.empty()) {
    page += ".SH DESCRIPTION\n" + Paragraphs(manual.description);
  }
  page += ".SH OPTIONS\n";
  for (const Flag* flag : VisibleFlags(parser)) {
    page += ".TP\n\\fB" + Troff(FlagForm(*flag)) + "\\fR\n";
    page += Troff(flag->help) + "\n";
  }
  for (const ManualSection& section : manual.sections) {
    page += ".SH " + Troff(section.title) + "\n" + Paragraphs(section.paragraphs);
    for (const ManualEntry& entry : section.entries) {
      page += ".TP\n\\fB" + Troff(entry.term) + "\\fR\n" + Troff(entry.text) + "\n";
    }
  }
  return page;
}

int HelpWidth(std::string_view columns) {
  if (const std::optional<int> width = ParseColumns(columns)) return *width;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace fathomly::flags
