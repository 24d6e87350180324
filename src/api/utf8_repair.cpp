#include "api/utf8_repair.h"

#include <algorithm>
#include <cstddef>

#include "utils/ascii.h"
#include "utils/utf8.h"

namespace fathomly::api {
namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = utils::HexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

class Repairer {
 public:
  explicit Repairer(std::string_view body) : body_(body) {}

  std::optional<std::string> Run() {
    while (at_ < body_.size()) {
      if (!in_string_) {
        CopyToStringStart();
      } else if (const std::size_t plain = PlainStringBytes(); plain > 0) {
        Copy(plain);
      } else {
        StringStep();
      }
    }
    if (!changed_) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Outside strings nothing is looked at: up to and with the next quote.
  void CopyToStringStart() {
    const std::size_t quote = body_.find('"', at_);
    if (quote == std::string_view::npos) {
      Copy(body_.size() - at_);
    } else {
      in_string_ = true;
      Copy(quote + 1 - at_);
    }
  }

  // The run of ASCII bytes from at_ that are neither a quote nor a backslash:
  // most of a string, and left as it is.
  std::size_t PlainStringBytes() const {
    std::size_t end = at_;
    while (end < body_.size()) {
      const auto c = static_cast<unsigned char>(body_[end]);
      if (c == '"' || c == '\\' || c >= 0x80) break;
      ++end;
    }
    return end - at_;
  }

  void StringStep() {
    const auto c = static_cast<unsigned char>(body_[at_]);
    if (c == '"') {
      in_string_ = false;
      Copy(1);
    } else if (c == '\\') {
      EscapeStep();
    } else if (c < 0x80) {
      Copy(1);
    } else if (const utils::DecodedCharacter decoded = utils::DecodeUTF8(body_, at_);
               decoded.valid) {
      Copy(decoded.length);
    } else {
      Replace(1);
    }
  }

  void EscapeStep() {
    const long unit = EscapedUnit(body_, at_);
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(body_, at_ + 6))) {
      Copy(12);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      Replace(6);
    } else {
      // Any other escape; its second character must not end the string.
      Copy(std::min<std::size_t>(2, body_.size() - at_));
    }
  }

  // Most bodies need no repair: nothing is copied until the first change.
  void Copy(std::size_t length) {
    if (changed_) out_.append(body_.substr(at_, length));
    at_ += length;
  }

  void Replace(std::size_t length) {
    if (!changed_) {
      out_.reserve(body_.size() + 16);
      out_.assign(body_.substr(0, at_));
      changed_ = true;
    }
    out_.append(utils::kReplacementCharacterUTF8);
    at_ += length;
  }

  const std::string_view body_;
  std::string out_;
  std::size_t at_ = 0;
  bool in_string_ = false;
  bool changed_ = false;
};

}  // namespace

std::optional<std::string> RepairJSONStrings(std::string_view body) { return Repairer(body).Run(); }

}  // namespace fathomly::api
