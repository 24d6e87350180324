#pragma once
// What a plain YAML scalar stands for under YAML 1.1 resolution: null,
// boolean, integer, floating-point number, timestamp or text. Quoted
// scalars are always text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fathomly::config {

enum class ScalarKind { kNull, kBool, kInt, kFloat, kTimestamp, kStr };

struct ResolvedScalar {
  ScalarKind kind = ScalarKind::kStr;
  // The integer when it fits a signed 64-bit integer; an !!int up to 2^64-1
  // that does not fit leaves this empty.
  std::optional<std::int64_t> integer;
  double floating = 0;
};

ResolvedScalar ResolvePlainScalar(std::string_view text);

// The short tag of a kind, as in error messages: "!!int", "!!str", ...
std::string_view ShortTag(ScalarKind kind);

}  // namespace fathomly::config
