/*
 * Builds whole log lines as strings in the plain, JSON and terminal layouts, without writing them
 * anywhere. Each of the three formatters starts with time or level data, adds the message, then
 * the fields sorted by key, and ends with a newline. The plain and terminal layouts share one
 * quoting rule for values, while JSON has its own escaping. Both escapers walk the text one
 * decoded UTF-8 character at a time and handle invalid bytes separately.
 */
#include "logger/line_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

#include "logger/unicode.h"
#include "utils/ascii.h"
#include "utils/utf8.h"

namespace fathomly::logger {
namespace {

// Shorter messages are padded to this many characters so that the fields line up; longer ones are
// not cut.
constexpr std::size_t kMessageWidth = 44;

// A space, '=', ':' or quote is not in this set, so a time such as 08:15:30 forces quotes around
// its value.
bool IsBareCharacter(char c) {
  return utils::IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '/' ||
         c == '@' || c == '^' || c == '+';
}

// An empty value passes all_of, so it needs no quotes and a pair is written as key= with nothing
// after it.
bool NeedsQuoting(std::string_view value) {
  return !std::all_of(value.begin(), value.end(), IsBareCharacter);
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  const auto code = static_cast<std::uint32_t>(rune);
  if (rune < 0x20 || rune == 0x7F) {
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", code);
  } else if (rune < 0x10000) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", code);
  } else {
    fmt::format_to(std::back_inserter(out), "\\U{:08x}", code);
  }
}

void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  while (!value.empty()) {
    const utils::DecodedCharacter decoded = utils::DecodeUTF8(value);
    if (!decoded.valid) {
      // The cast makes the byte a number from 0 to 255, so an invalid byte 0xFF is written as
      // \xff.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(value[0]));
    } else if (decoded.code_point == '"' || decoded.code_point == '\\') {
      out += '\\';
      out += static_cast<char>(decoded.code_point);
    } else if (IsPrintable(decoded.code_point)) {
      out.append(value.substr(0, decoded.length));
    } else {
      AppendEscapedRune(out, decoded.code_point);
    }
    value.remove_prefix(decoded.length);
  }
  out += '"';
}

// Fields in key byte order; fields with the same key keep their order.
std::vector<const Field*> SortedByKey(const Fields& fields) {
  // Holds pointers to spare copying the strings, so the result is usable only while the caller's
  // fields stay alive and unchanged.
  std::vector<const Field*> sorted;
  sorted.reserve(fields.size());
  for (const Field& field : fields) sorted.push_back(&field);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Field* a, const Field* b) { return a->key < b->key; });
  return sorted;
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  // The first pair gets no leading space because the line is still empty then. The key is written
  // as it is; only the value is quoted.
  if (!out.empty()) out += ' ';
  out.append(key);
  out += '=';
  AppendValue(out, value);
}

// A JSON string (RFC 8259): quote, backslash and control characters
// escaped, other characters as they are.
void AppendJSONString(std::string& out, std::string_view value) {
  out += '"';
  while (!value.empty()) {
    const utils::DecodedCharacter decoded = utils::DecodeUTF8(value);
    const char32_t c = decoded.code_point;
    if (!decoded.valid) {
      out.append(utils::kReplacementCharacterUTF8);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(value.substr(0, decoded.length));
    }
    value.remove_prefix(decoded.length);
  }
  out += '"';
}

void AppendJSONMember(std::string& out, std::string_view key, std::string_view value) {
  // The line already holds "{" when the first member arrives, so a size of 1 means no comma and
  // anything longer means a member came before.
  out += out.size() > 1 ? "," : "";
  AppendJSONString(out, key);
  out += ':';
  AppendJSONString(out, value);
}

// Drops one newline at most: "done\n\n" keeps its first.
std::string_view WithoutTrailingNewline(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return message;
}

}  // namespace

std::string_view LevelTag(Level level) {
  switch (level) {
    case Level::kPanic:
      return "PANI";
    case Level::kFatal:
      return "FATA";
    case Level::kError:
      return "ERRO";
    case Level::kWarning:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBU";
    case Level::kTrace:
      return "TRAC";
  }
  return "UNKN";
}

// In ANSI terminals 31 is red, 33 yellow, 36 cyan and 37 white.
int LevelColour(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
  }
  return 37;
}

void AppendValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    AppendQuoted(out, value);
  } else {
    out.append(value);
  }
}

std::string QuoteValue(std::string_view value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string FormatLocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 stand for 2025-03.
  std::string text =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // tm_gmtoff is in seconds east of UTC: 28800 gives 480 minutes, written +08:00.
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes == 0) return text + 'Z';
  // The sign is written apart from the digits, since dividing a negative offset would put a minus
  // in both parts: -210 minutes becomes 210, then -03:30.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  fmt::format_to(std::back_inserter(text), "{}{:02d}:{:02d}", offset_minutes < 0 ? '-' : '+',
                 magnitude / 60, magnitude % 60);
  return text;
}

std::string FormatPlain(Level level, std::string_view message, const Fields& fields,
                        std::chrono::system_clock::time_point when) {
  std::string line;
  AppendPair(line, "time", FormatLocalTime(when));
  AppendPair(line, "level", LevelName(level));
  // An empty message leaves out the msg pair altogether.
  if (!message.empty()) AppendPair(line, "msg", message);
  for (const Field* field : SortedByKey(fields)) AppendPair(line, field->key, field->value);
  line += '\n';
  return line;
}

std::string FormatJSON(Level level, std::string_view message, const Fields& fields,
                       std::chrono::system_clock::time_point when) {
  // The opening brace must be in place before the first AppendJSONMember call, which judges by the
  // length whether to add a comma.
  std::string line = "{";
  AppendJSONMember(line, "time", FormatLocalTime(when));
  AppendJSONMember(line, "level", LevelName(level));
  if (!message.empty()) AppendJSONMember(line, "msg", message);
  for (const Field* field : SortedByKey(fields)) AppendJSONMember(line, field->key, field->value);
  line += "}\n";
  return line;
}

std::string FormatTerminal(Level level, std::string_view message, const Fields& fields,
                           std::chrono::seconds since_start) {
  const int colour = LevelColour(level);
  // Done before the line is built and measured; otherwise the newline would part the message from
  // its fields and count towards the padding.
  message = WithoutTrailingNewline(message);
  std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] {}", colour, LevelTag(level),
                                 since_start.count(), message);
  // Padding counts characters, not bytes and not display columns.
  const std::size_t length = RuneCount(message);
  // The test also keeps the unsigned subtraction from wrapping on long messages. "Server is
  // running" has 17 characters and gets 27 spaces.
  if (length < kMessageWidth) line.append(kMessageWidth - length, ' ');
  // With the space that starts each field, this leaves two before the first key.
  line += ' ';
  for (const Field* field : SortedByKey(fields)) {
    fmt::format_to(std::back_inserter(line), " \x1b[{}m{}\x1b[0m=", colour, field->key);
    AppendValue(line, field->value);
  }
  line += '\n';
  return line;
}

}  // namespace fathomly::logger
