/*
 * Decodes the YAML configuration into a Config that already holds values, overwriting only the
 * members the document names. Decoder walks the mappings by key, hands each value to a decode
 * method for its type, and collects type errors instead of stopping, so that one run reports them
 * together. DecodeConfig returns those errors as a Status, while DecodeNextDNSSection applies the
 * same rules to a single section.
 */
#include "config/config_decode.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "config/yaml_document.h"
#include "config/yaml_scalar.h"
#include "utils/duration.h"
#include "utils/yaml_mapping.h"

namespace fathomly::config {
namespace {

// Type names in messages, as users of the record know them.
constexpr std::string_view kTextType = "string";
constexpr std::string_view kIntegerType = "int64";
constexpr std::string_view kDurationType = "time.Duration";
constexpr std::string_view kTextListType = "[]string";
constexpr std::string_view kConfigType = "exporter.Config";
constexpr std::string_view kLogType = "logger.Config";
constexpr std::string_view kNextDNSType = "exporter.NextDNSConfig";

// A scalar's kind: quoted (or !!str-tagged) scalars are text whatever they
// look like; plain ones resolve by their look.
ResolvedScalar Resolve(const YAML::Node& node) {
  // Null is settled first, since IntegerOf turns it into 0 while DecodeText turns it into an empty
  // text.
  if (node.IsNull()) return {.kind = ScalarKind::kNull, .integer = {}, .floating = 0};
  if (IsTextScalar(node)) return {};
  return ResolvePlainScalar(node.Scalar());
}

// An integer from a floating-point number, cut toward zero; nullopt when
// it is not finite or lies outside the signed 64-bit range.
std::optional<std::int64_t> CutToInteger(double value) {
  const double whole = std::trunc(value);
  // The test is written as a negation so that NaN, which fails every comparison, is refused too.
  // The upper bound is excluded because 2^63 is one more than the largest signed 64-bit value, and
  // casting it would be undefined. 2.9 gives 2 and -2.9 gives -2.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// One Decoder serves one decoding: errors_ grows with each refused value and is never cleared. A
// refused value leaves its member as it was, while members decoded before or after it are still
// written.
class Decoder {
 public:
  void DecodeRecord(const YAML::Node& root, Config& target) {
    // An empty document keeps everything target held, unlike a null section, which resets its part
    // of the record.
    if (root.IsNull()) return;  // empty document, or comments only
    if (!root.IsMap()) return TypeError(root, kConfigType);
    // A key that matches no branch is passed over without an error.
    utils::ForEachEntry(root, [&](const std::string& key, const YAML::Node& value) {
      if (key == "log") {
        DecodeLog(value, target.logging);
      } else if (key == "address") {
        DecodeText(value, target.address);
      } else if (key == "port") {
        DecodeInteger(value, target.port);
      } else if (key == "metricsPath") {
        DecodeText(value, target.metrics_path);
      } else if (key == "nextdns") {
        DecodeNextDNS(value, target.nextdns);
      }
    });
  }

  void DecodeNextDNS(const YAML::Node& node, NextDNSConfig& target) {
    if (node.IsNull()) {
      // "nextdns:" with nothing after it clears the whole section, including values target held
      // before.
      target = NextDNSConfig{};
      return;
    }
    if (!node.IsMap()) return TypeError(node, kNextDNSType);
    utils::ForEachEntry(node, [&](const std::string& key, const YAML::Node& value) {
      if (key == "api_key") {
        DecodeText(value, target.api_key);
      } else if (key == "profile_id") {
        DecodeText(value, target.profile_id);
      } else if (key == "window") {
        DecodeOptionalDuration(value, target.window);
      } else if (key == "profiles") {
        DecodeOptionalTextList(value, target.profiles);
      }
    });
  }

  // Joins the collected errors into one message, one indented line each; without errors the status
  // is a success.
  Status Outcome() const {
    if (errors_.empty()) return {};
    return Error{"yaml: unmarshal errors:\n  " + fmt::format("{}", fmt::join(errors_, "\n  "))};
  }

 private:
  void DecodeLog(const YAML::Node& node, logger::Config& target) {
    if (node.IsNull()) {
      // A null section blanks both texts rather than keeping what target held.
      target = logger::Config{.level = "", .log_path = ""};
      return;
    }
    if (!node.IsMap()) return TypeError(node, kLogType);
    utils::ForEachEntry(node, [&](const std::string& key, const YAML::Node& value) {
      if (key == "level") {
        DecodeText(value, target.level);
      } else if (key == "logpath") {
        DecodeText(value, target.log_path);
      } else if (key == "maxsize") {
        // Checked as before so a file that was refused still is, then
        // dropped: the log file is never rotated.
        std::int64_t ignored_size = 0;
        // Only the error this may record matters; the number itself goes nowhere.
        DecodeInteger(value, ignored_size);
      } else if (key == "maxage") {
        std::chrono::nanoseconds ignored_age{};
        DecodeDuration(value, ignored_age);
      }
    });
  }

  // Any scalar is text as written; null is the empty text.
  void DecodeText(const YAML::Node& node, std::string& target) {
    if (node.IsNull()) {
      target.clear();
    } else if (node.IsScalar()) {
      // The scalar's own text is taken without resolving its kind, so an unquoted 12345 stays the
      // text "12345".
      target = node.Scalar();
    } else {
      TypeError(node, kTextType);
    }
  }

  // Null gives 0, a floating-point 9876.7 gives 9876, and a quoted "9876" is refused because
  // quoting makes it text.
  void DecodeInteger(const YAML::Node& node, std::int64_t& target) {
    if (!node.IsNull() && !node.IsScalar()) return TypeError(node, kIntegerType);
    const ResolvedScalar scalar = Resolve(node);
    if (const auto value = IntegerOf(scalar)) {
      target = *value;
    } else {
      ScalarTypeError(node, scalar, kIntegerType);
    }
  }

  // Duration text, or a bare number of nanoseconds.
  void DecodeDuration(const YAML::Node& node, std::chrono::nanoseconds& target) {
    if (!node.IsNull() && !node.IsScalar()) return TypeError(node, kDurationType);
    const ResolvedScalar scalar = Resolve(node);
    // Text that ParseDuration refuses does not try the integer branch; it falls through to the
    // error at the end. A null reaches IntegerOf and gives zero nanoseconds.
    if (scalar.kind == ScalarKind::kStr) {
      if (const auto duration = utils::ParseDuration(node.Scalar())) {
        target = *duration;
        return;
      }
    } else if (const auto count = IntegerOf(scalar)) {
      target = std::chrono::nanoseconds{*count};
      return;
    }
    ScalarTypeError(node, scalar, kDurationType);
  }

  // As DecodeDuration; null stands for "not set".
  void DecodeOptionalDuration(const YAML::Node& node,
                              std::optional<std::chrono::nanoseconds>& target) {
    if (node.IsNull()) {
      target.reset();
      return;
    }
    // DecodeDuration returns nothing, so a grown error count is the sign that it failed. Target is
    // then left alone rather than set to zero.
    const std::size_t errors_before = errors_.size();
    std::chrono::nanoseconds value{};
    DecodeDuration(node, value);
    if (errors_.size() == errors_before) target = value;
  }

  // A sequence of texts, each read as DecodeText reads one; null stands for
  // "not set", and a bad entry leaves the list as it was.
  void DecodeOptionalTextList(const YAML::Node& node,
                              std::optional<std::vector<std::string>>& target) {
    if (node.IsNull()) {
      target.reset();
      return;
    }
    if (!node.IsSequence()) return TypeError(node, kTextListType);
    const std::size_t errors_before = errors_.size();
    std::vector<std::string> values;
    // Each item gets its own new element to decode into, so a null item becomes an empty text. All
    // items are visited even after a bad one, to report every error.
    for (const YAML::Node& item : node) DecodeText(item, values.emplace_back());
    // An empty sequence sets an empty list, which is distinct from "not set".
    if (errors_.size() == errors_before) target = std::move(values);
  }

  static std::optional<std::int64_t> IntegerOf(const ResolvedScalar& scalar) {
    switch (scalar.kind) {
      case ScalarKind::kNull:
        return 0;
      case ScalarKind::kInt:
        return scalar.integer;
      case ScalarKind::kFloat:
        return CutToInteger(scalar.floating);
      default:
        return std::nullopt;
    }
  }

  // Maps and sequences are named by their tag alone; a scalar's message also quotes its value.
  void TypeError(const YAML::Node& node, std::string_view type) {
    if (node.IsMap()) return AddError(node, "!!map", type);
    if (node.IsSequence()) return AddError(node, "!!seq", type);
    ScalarTypeError(node, Resolve(node), type);
  }

  void ScalarTypeError(const YAML::Node& node, const ResolvedScalar& scalar,
                       std::string_view type) {
    // Long values are shortened to their first 7 bytes.
    std::string value = ScalarText(node);
    // Ten bytes still fit whole; an eleven-byte "abcdefghijk" becomes "abcdefg...", again ten
    // bytes.
    if (value.size() > 10) value = value.substr(0, 7) + "...";
    AddError(node, fmt::format("{} `{}`", ShortTag(scalar.kind), value), type);
  }

  void AddError(const YAML::Node& node, std::string_view what, std::string_view type) {
    const int line = node.Mark().is_null() ? 0 : node.Mark().line + 1;
    errors_.push_back(fmt::format("line {}: cannot unmarshal {} into {}", line, what, type));
  }

  std::vector<std::string> errors_;
};

}  // namespace

Status DecodeConfig(std::string_view document, Config& target) {
  auto root = LoadDocument(document);
  // A document that cannot be loaded returns here, before target is touched. Type errors found
  // later can leave target partly updated, so callers must check the status before using it.
  if (!root) return root.error();
  Decoder decoder;
  decoder.DecodeRecord(*root, target);
  return decoder.Outcome();
}

// Type errors are not reported to the caller: a member of the wrong kind keeps the value target
// already had.
void DecodeNextDNSSection(const YAML::Node& section, NextDNSConfig& target) {
  Decoder decoder;
  decoder.DecodeNextDNS(section, target);
}

}  // namespace fathomly::config
