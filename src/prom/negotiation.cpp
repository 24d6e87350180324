/*
 * Picks the exposition format and decides on gzip from the scraper's request headers. For the
 * format, ParseAccept cuts the Accept value into media ranges and sorts them, and NegotiateFormat
 * takes the first one FormatOf recognises. For gzip, ParseCodings gathers the entries of the
 * Accept-Encoding values into one list, which NegotiateGzip scores against its two offers. The two
 * parsers differ in tolerance: a bad media range is skipped alone, while a bad coding also drops
 * the rest of its field value. Neither path reports an error; with nothing usable the answer is
 * the text format, uncompressed.
 */
#include "prom/negotiation.h"

#include <charconv>
#include <map>
#include <optional>

#include "utils/ascii.h"

namespace fathomly::prom {
namespace {

// ---- Accept: media ranges -------------------------------------------------

struct MediaRange {
  std::string type;
  std::string subtype;
  float quality = 1.0F;
  std::map<std::string, std::string> params;
};

// Spaces only: a tab stays part of the media range's text.
std::string_view Trim(std::string_view text) { return utils::Trim(text, " "); }

// Yields at least one part, so callers may read element 0: "" gives {""} and "a;" gives {"a", ""}.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A quality that does not read as a number counts as 0, as scrapers' own
// client libraries treat it.
float ParseQuality(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "0.5x" and a number with a space on either side count as
  // 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0.0F;
  return static_cast<float>(value);
}

std::optional<MediaRange> ParseMediaRange(std::string_view part) {
  const auto pieces = Split(Trim(part), ';');
  const auto type_and_subtype = Split(pieces[0], '/');
  const std::string_view type = Trim(type_and_subtype[0]);
  std::string_view subtype;
  if (type_and_subtype.size() == 1 && type == "*") {
    subtype = "*";  // a lone "*" stands for "*/*"
  } else if (type_and_subtype.size() == 2) {
    subtype = Trim(type_and_subtype[1]);
  } else {
    return std::nullopt;
  }
  MediaRange range;
  range.type = type;
  range.subtype = subtype;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto equals = pieces[i].find('=');
    // A parameter without '=' is ignored and the range is kept.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(pieces[i].substr(0, equals));
    const std::string_view value = pieces[i].substr(equals + 1);
    if (key == "q") {
      range.quality = ParseQuality(value);
    } else {
      range.params[std::string(key)] = Trim(value);
    }
  }
  return range;
}

// Higher quality first; on other ties, concrete types and subtypes before
// wildcards. This relation is not a strict ordering, so the insertion sort
// below (the one scrapers' client libraries effectively use for short lists)
// fixes the result.
bool RankedBefore(const MediaRange& a, const MediaRange& b) {
  if (a.quality > b.quality) return true;
  if (a.type != "*" && b.type == "*") return true;
  if (a.subtype != "*" && b.subtype == "*") return true;
  return false;
}

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (const auto part : Split(header, ',')) {
    if (auto range = ParseMediaRange(part)) ranges.push_back(std::move(*range));
  }
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // A range moves forward only while it ranks before its neighbour, so equal ranges keep the
    // header's order.
    for (std::size_t j = i; j > 0 && RankedBefore(ranges[j], ranges[j - 1]); --j) {
      std::swap(ranges[j], ranges[j - 1]);
    }
  }
  return ranges;
}

std::string_view Param(const MediaRange& range, const std::string& key) {
  const auto found = range.params.find(key);
  // An absent parameter and an empty one look the same to callers. The view points into range,
  // which has to outlive it.
  return found == range.params.end() ? std::string_view() : std::string_view(found->second);
}

std::optional<Format> FormatOf(const MediaRange& range, bool open_metrics) {
  const std::string_view version = Param(range, "version");
  if (range.type == "application" && range.subtype == "vnd.google.protobuf" &&
      Param(range, "proto") == "io.prometheus.client.MetricFamily") {
    // An encoding other than these three matches no later test either, so the range is passed
    // over.
    const std::string_view encoding = Param(range, "encoding");
    if (encoding == "delimited") return Format::kProtoDelimited;
    if (encoding == "text") return Format::kProtoText;
    if (encoding == "compact-text") return Format::kProtoCompactText;
  }
  if (range.type == "text" && range.subtype == "plain" && (version == "0.0.4" || version.empty())) {
    return Format::kText;
  }
  if (open_metrics && range.type == "application" && range.subtype == "openmetrics-text") {
    if (version == "1.0.0") return Format::kOpenMetrics_1_0_0;
    if (version == "0.0.1" || version.empty()) return Format::kOpenMetrics_0_0_1;
  }
  return std::nullopt;
}

// ---- Accept-Encoding --------------------------------------------------------

struct CodingSpec {
  // A view into the header value, which must outlive the spec.
  std::string_view value;
  double quality = 1.0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Token characters of HTTP, and '/'.
bool IsTokenChar(char c) {
  // Refuses bytes from 0x80 up whether char is signed or not: they are negative in one case and
  // large in the other.
  if (c <= ' ' || c >= 0x7F) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"[]?={}";
  return kSeparators.find(c) == std::string_view::npos;
}

// "0", "1", optionally followed by "." and digits; -1 when malformed.
double ParseCodingQuality(std::string_view& text) {
  if (text.empty() || (text.front() != '0' && text.front() != '1')) return -1;
  // For "0.25" fraction reaches 25 and scale 100, giving 0.25. text is advanced past what was
  // read, so the caller goes on with the rest.
  double quality = text.front() - '0';
  text.remove_prefix(1);
  if (text.empty() || text.front() != '.') return quality;
  text.remove_prefix(1);
  double scale = 1;
  double fraction = 0;
  while (!text.empty() && utils::IsDigit(text.front())) {
    fraction = fraction * 10 + (text.front() - '0');
    scale *= 10;
    text.remove_prefix(1);
  }
  return quality + fraction / scale;
}

// Reads the codings of one field value; a malformed entry ends the field.
void ParseCodings(std::string_view text, std::vector<CodingSpec>& specs) {
  while (true) {
    std::size_t length = 0;
    while (length < text.size() && (IsTokenChar(text[length]) || text[length] == '/')) ++length;
    if (length == 0) return;
    CodingSpec spec{text.substr(0, length), 1.0};
    text = SkipSpace(text.substr(length));
    if (text.starts_with(';')) {
      text = SkipSpace(text.substr(1));
      // No parameter but q is accepted: "gzip, br;x=1, identity" yields gzip alone.
      if (!text.starts_with("q=")) return;
      text.remove_prefix(2);
      spec.quality = ParseCodingQuality(text);
      if (spec.quality < 0) return;
    }
    specs.push_back(spec);
    text = SkipSpace(text);
    if (!text.starts_with(',')) return;
    text = SkipSpace(text.substr(1));
  }
}

}  // namespace

Format NegotiateFormat(std::string_view accept, bool open_metrics) {
  for (const auto& range : ParseAccept(accept)) {
    if (auto format = FormatOf(range, open_metrics)) return *format;
  }
  return Format::kText;
}

bool NegotiateGzip(const std::vector<std::string>& accept_encoding) {
  std::vector<CodingSpec> specs;
  for (const auto& value : accept_encoding) ParseCodings(value, specs);
  // The offers in order of preference on a tie: no compression first.
  std::string_view best = "identity";
  // Below every parsed quality, so that even an entry of 0 is taken as a match.
  double best_quality = -1;
  for (const std::string_view offer : {"identity", "gzip"}) {
    for (const auto& spec : specs) {
      // The strict comparison lets identity keep a tie. "*" is scored for identity first, so
      // "gzip, *" stays uncompressed while "gzip, *;q=0.5" is compressed.
      if (spec.quality > best_quality && (spec.value == "*" || spec.value == offer)) {
        best_quality = spec.quality;
        best = offer;
      }
    }
  }
  // "gzip;q=0" makes gzip the best offer with quality 0, which is a refusal.
  return best == "gzip" && best_quality > 0;
}

}  // namespace fathomly::prom
