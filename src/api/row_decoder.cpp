#include "api/row_decoder.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "api/json_decoding.h"
#include "api/member_name.h"
#include "api/utf8_repair.h"

namespace fathomly::api {

RowDecoder::RowDecoder(const ReportDefinition& report)
    : subject_(report.subject),
      count_(MemberName(report.count_member)),
      count_kind_(report.count_kind) {
  for (const LabelField& field : report.fields) labels_.push_back(MemberName(field.member));
}

Result<Rows> RowDecoder::Decode(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) {
    // The reader would skip a byte order mark; a body is one JSON value.
    return Error{"invalid character at offset 0: byte order mark before the value"};
  }
  const std::optional<std::string> repaired = RepairJSONStrings(body);
  const std::string_view input = repaired ? std::string_view(*repaired) : body;
  if (!json::sax_parse(input, this, json::input_format_t::json, true, false)) {
    return Error{error_.empty() ? std::string("invalid JSON") : error_};
  }
  return std::move(rows_);
}

bool RowDecoder::null() {
  switch (where_) {
    case Where::kTop:
      where_ = Where::kDone;
      return true;
    case Where::kData:
      rows_.clear();
      where_ = Where::kTopObject;
      return true;
    case Where::kRows:
      return AddRow();
    case Where::kField:
      if (IsCountField()) {
        rows_.back().count = EmptyRow().count;
      } else {
        rows_.back().labels[field_].clear();
      }
      where_ = Where::kRowObject;
      return true;
    default:
      return Scalar("null");
  }
}

bool RowDecoder::boolean(bool) { return Scalar("bool"); }

bool RowDecoder::number_integer(std::int64_t value) {
  if (!IsField()) return Scalar("number");
  return SetNumber(static_cast<double>(value), value, std::to_string(value), true);
}

bool RowDecoder::number_unsigned(std::uint64_t value) {
  if (!IsField()) return Scalar("number");
  const bool fits = value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return SetNumber(static_cast<double>(value), fits ? static_cast<std::int64_t>(value) : 0,
                   std::to_string(value), fits);
}

bool RowDecoder::number_float(double value, const std::string& literal) {
  if (!IsField()) return Scalar("number");
  if (!std::isfinite(value)) return Fail("number " + literal + " is out of range");
  return SetNumber(value, 0, literal, false);
}

bool RowDecoder::string(std::string& value) {
  if (!IsField()) return Scalar("string");
  if (IsCountField()) return KindMismatch("string");
  rows_.back().labels[field_] = std::move(value);
  where_ = Where::kRowObject;
  return true;
}

bool RowDecoder::binary(json::binary_t&) { return Scalar("binary"); }

bool RowDecoder::start_object(std::size_t) {
  switch (where_) {
    case Where::kTop:
      where_ = Where::kTopObject;
      return true;
    case Where::kRows:
      where_ = Where::kRowObject;
      return AddRow();
    case Where::kSkip:
      ++skip_depth_;
      return true;
    default:
      return Scalar("object");
  }
}

bool RowDecoder::key(std::string& name) {
  if (where_ == Where::kTopObject) {
    BeginValue(MemberNameMatches(name, "data") ? Where::kData : Where::kSkip, Where::kTopObject);
  } else if (where_ == Where::kRowObject) {
    field_ = FindField(name);
    BeginValue(field_ <= labels_.size() ? Where::kField : Where::kSkip, Where::kRowObject);
  }
  return true;  // keys inside a skipped value change nothing
}

bool RowDecoder::end_object() {
  if (where_ == Where::kTopObject) where_ = Where::kDone;
  if (where_ == Where::kRowObject) where_ = Where::kRows;
  if (where_ == Where::kSkip) EndSkipped();
  return true;
}

bool RowDecoder::start_array(std::size_t) {
  switch (where_) {
    case Where::kData:
      rows_.clear();  // a later "data" replaces an earlier one
      where_ = Where::kRows;
      return true;
    case Where::kSkip:
      ++skip_depth_;
      return true;
    default:
      return Scalar("array");
  }
}

bool RowDecoder::end_array() {
  if (where_ == Where::kRows) where_ = Where::kTopObject;
  if (where_ == Where::kSkip) EndSkipped();
  return true;
}

bool RowDecoder::parse_error(std::size_t, const std::string&,
                             const nlohmann::detail::exception& error) {
  // "[json.exception.parse_error.101] parse error at ..." without the tag.
  std::string_view text = error.what();
  if (const auto tag_end = text.find("] "); text.starts_with("[json.") && tag_end != text.npos) {
    text.remove_prefix(tag_end + 2);
  }
  error_ = std::string(text);
  return false;
}

const std::string& RowDecoder::FieldName() const {
  return IsCountField() ? count_ : labels_[field_];
}

std::string_view RowDecoder::FieldType() const {
  if (!IsCountField()) return "text";
  return count_kind_ == CountKind::kInteger ? "integer" : "number";
}

Row RowDecoder::EmptyRow() const {
  Row row{std::vector<std::string>(labels_.size()), 0.0};
  if (count_kind_ == CountKind::kInteger) row.count = std::int64_t{0};
  return row;
}

bool RowDecoder::AddRow() {
  if (rows_.size() == kMaxReportRows) {
    return Fail("the " + std::string(subject_) + " answer holds more than " +
                std::to_string(kMaxReportRows) + " rows");
  }
  rows_.push_back(EmptyRow());
  return true;
}

// The index of the member key names: labels_ first, then the count; past the
// count when it names none. An exact match beats one in another letter case.
std::size_t RowDecoder::FindField(std::string_view name) const {
  for (std::size_t i = 0; i <= labels_.size(); ++i) {
    if (name == (i < labels_.size() ? labels_[i] : count_)) return i;
  }
  for (std::size_t i = 0; i <= labels_.size(); ++i) {
    if (MemberNameMatches(name, i < labels_.size() ? labels_[i] : count_)) return i;
  }
  return labels_.size() + 1;
}

void RowDecoder::BeginValue(Where next, Where after) {
  where_ = next;
  skip_return_ = after;
  skip_depth_ = 0;
}

void RowDecoder::EndSkipped() {
  if (skip_depth_ > 0) --skip_depth_;
  if (skip_depth_ == 0) where_ = skip_return_;
}

// A number for the current field: a number count takes any finite number, an
// integer count only an integer literal within the signed 64-bit range.
bool RowDecoder::SetNumber(double as_float, std::int64_t as_integer, const std::string& literal,
                           bool is_integer) {
  if (!IsCountField()) return KindMismatch("number");
  Row& row = rows_.back();
  if (count_kind_ == CountKind::kNumber) {
    row.count = as_float;
  } else if (is_integer) {
    row.count = as_integer;
  } else {
    return Fail("cannot decode number " + literal + " into member \"" + FieldName() +
                "\" of type integer");
  }
  where_ = Where::kRowObject;
  return true;
}

// A value that fits no place: fine inside a skipped value, a failure
// anywhere else.
bool RowDecoder::Scalar(std::string_view kind) {
  switch (where_) {
    case Where::kSkip:
      if (skip_depth_ == 0) where_ = skip_return_;
      return true;
    case Where::kTop:
      return Fail("cannot decode " + std::string(kind) + " into a report");
    case Where::kData:
      return Fail("cannot decode " + std::string(kind) + " into member \"data\" of type list");
    case Where::kRows:
      return Fail("cannot decode " + std::string(kind) + " into a row of \"data\"");
    case Where::kField:
      return KindMismatch(kind);
    default:
      return Fail("unexpected " + std::string(kind));
  }
}

bool RowDecoder::KindMismatch(std::string_view kind) {
  return Fail("cannot decode " + std::string(kind) + " into member \"" + FieldName() +
              "\" of type " + std::string(FieldType()));
}

bool RowDecoder::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

}  // namespace fathomly::api
