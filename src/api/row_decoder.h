#pragma once
// Decodes an answer of the API, {"data": [row, ...]}, into a list of rows,
// streaming over the JSON reader's events so that the acceptance rules are
// ours: a later duplicate member wins, member names match in any letter
// case, null means "nothing", and a value of the wrong kind fails the whole
// answer.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/member_name.h"
#include "api/utf8_repair.h"
#include "utils/result.h"

namespace fathomly::api {

// One member of a row: its JSON name (lower case) and where it goes.
template <typename Row>
struct RowField {
  std::string_view name;
  std::variant<std::string Row::*, double Row::*, std::int64_t Row::*> member;
};

template <typename Row>
class RowDecoder {
 public:
  using json = nlohmann::json;

  explicit RowDecoder(const std::vector<RowField<Row>>& fields) : fields_(fields) {}

  // The handler interface of nlohmann::json::sax_parse. Returning false stops
  // the reader; error_ then says why.
  bool null() {
    switch (where_) {
      case Where::Top:
        where_ = Where::Done;
        return true;
      case Where::Data:
        rows_.clear();
        where_ = Where::TopObject;
        return true;
      case Where::Rows:
        rows_.emplace_back();
        return true;
      case Where::Field:
        std::visit([this](auto member) { rows_.back().*member = {}; }, CurrentField().member);
        where_ = Where::RowObject;
        return true;
      default:
        return Scalar("null");
    }
  }
  bool boolean(bool) { return Scalar("bool"); }
  bool number_integer(std::int64_t value) {
    if (!IsField()) return Scalar("number");
    return SetNumber(static_cast<double>(value), value, std::to_string(value), true);
  }
  bool number_unsigned(std::uint64_t value) {
    if (!IsField()) return Scalar("number");
    const bool fits = value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return SetNumber(static_cast<double>(value), fits ? static_cast<std::int64_t>(value) : 0,
                     std::to_string(value), fits);
  }
  bool number_float(double value, const std::string& literal) {
    if (!IsField()) return Scalar("number");
    if (!std::isfinite(value)) return Fail("number " + literal + " is out of range");
    return SetNumber(value, 0, literal, false);
  }
  bool string(std::string& value) {
    if (!IsField()) return Scalar("string");
    const auto* text = std::get_if<std::string Row::*>(&CurrentField().member);
    if (text == nullptr) return KindMismatch("string");
    rows_.back().** text = std::move(value);
    where_ = Where::RowObject;
    return true;
  }
  bool binary(json::binary_t&) { return Scalar("binary"); }

  bool start_object(std::size_t) {
    switch (where_) {
      case Where::Top:
        where_ = Where::TopObject;
        return true;
      case Where::Rows:
        rows_.emplace_back();
        where_ = Where::RowObject;
        return true;
      case Where::Skip:
        ++skip_depth_;
        return true;
      default:
        return Scalar("object");
    }
  }
  bool key(std::string& name) {
    if (where_ == Where::TopObject) {
      BeginValue(MemberNameMatches(name, "data") ? Where::Data : Where::Skip, Where::TopObject);
    } else if (where_ == Where::RowObject) {
      field_ = FindField(name);
      BeginValue(field_ < fields_.size() ? Where::Field : Where::Skip, Where::RowObject);
    }
    return true;  // keys inside a skipped value change nothing
  }
  bool end_object() {
    if (where_ == Where::TopObject) where_ = Where::Done;
    if (where_ == Where::RowObject) where_ = Where::Rows;
    if (where_ == Where::Skip) EndSkipped();
    return true;
  }
  bool start_array(std::size_t) {
    switch (where_) {
      case Where::Data:
        rows_.clear();  // a later "data" replaces an earlier one
        where_ = Where::Rows;
        return true;
      case Where::Skip:
        ++skip_depth_;
        return true;
      default:
        return Scalar("array");
    }
  }
  bool end_array() {
    if (where_ == Where::Rows) where_ = Where::TopObject;
    if (where_ == Where::Skip) EndSkipped();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    std::string_view text = error.what();
    if (const auto tag_end = text.find("] "); text.starts_with("[json.") && tag_end != text.npos) {
      text.remove_prefix(tag_end + 2);
    }
    error_ = std::string(text);
    return false;
  }

  // Runs the reader over body; the rows, or why the body was refused.
  Result<std::vector<Row>> Decode(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) {
      // The reader would skip a byte order mark; a body is one JSON value.
      return Error{"invalid character at offset 0: byte order mark before the value"};
    }
    const std::optional<std::string> repaired = RepairJsonStrings(body);
    const std::string_view input = repaired ? std::string_view(*repaired) : body;
    if (!json::sax_parse(input, this, json::input_format_t::json, true, false)) {
      return Error{error_.empty() ? std::string("invalid JSON") : error_};
    }
    return std::move(rows_);
  }

 private:
  // Where the next event of the reader lands.
  enum class Where {
    Top,        // before the one top-level value
    TopObject,  // between members of the top-level object
    Data,       // the value of "data" comes next
    Rows,       // between elements of "data"
    RowObject,  // between members of a row
    Field,      // the value of a row's member comes next
    Skip,       // inside a value that fills nothing
    Done,       // after the top-level value
  };

  bool IsField() const { return where_ == Where::Field; }
  const RowField<Row>& CurrentField() const { return fields_[field_]; }

  std::size_t FindField(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (name == fields_[i].name) return i;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (MemberNameMatches(name, fields_[i].name)) return i;
    }
    return fields_.size();
  }

  void BeginValue(Where next, Where after) {
    where_ = next;
    skip_return_ = after;
    skip_depth_ = 0;
  }

  void EndSkipped() {
    if (skip_depth_ > 0) --skip_depth_;
    if (skip_depth_ == 0) where_ = skip_return_;
  }

  // A number for the current field: a float member takes any finite number,
  // the integer member only an integer literal within the signed 64-bit range.
  bool SetNumber(double as_float, std::int64_t as_integer, const std::string& literal,
                 bool is_integer) {
    Row& row = rows_.back();
    const auto& member = CurrentField().member;
    if (const auto* real = std::get_if<double Row::*>(&member)) {
      row.** real = as_float;
    } else if (const auto* integer = std::get_if<std::int64_t Row::*>(&member)) {
      if (!is_integer) {
        return Fail("cannot decode number " + literal + " into member \"" +
                    std::string(CurrentField().name) + "\" of type integer");
      }
      row.** integer = as_integer;
    } else {
      return KindMismatch("number");
    }
    where_ = Where::RowObject;
    return true;
  }

  // A value that fits no place: fine inside a skipped value, a failure
  // anywhere else.
  bool Scalar(std::string_view kind) {
    switch (where_) {
      case Where::Skip:
        if (skip_depth_ == 0) where_ = skip_return_;
        return true;
      case Where::Top:
        return Fail("cannot decode " + std::string(kind) + " into a report");
      case Where::Data:
        return Fail("cannot decode " + std::string(kind) + " into member \"data\" of type list");
      case Where::Rows:
        return Fail("cannot decode " + std::string(kind) + " into a row of \"data\"");
      case Where::Field:
        return KindMismatch(kind);
      default:
        return Fail("unexpected " + std::string(kind));
    }
  }

  bool KindMismatch(std::string_view kind) {
    const auto& field = CurrentField();
    const std::string_view type = std::holds_alternative<std::string Row::*>(field.member) ? "text"
                                  : std::holds_alternative<double Row::*>(field.member) ? "number"
                                                                                        : "integer";
    return Fail("cannot decode " + std::string(kind) + " into member \"" + std::string(field.name) +
                "\" of type " + std::string(type));
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const std::vector<RowField<Row>>& fields_;
  std::vector<Row> rows_;
  Where where_ = Where::Top;
  Where skip_return_ = Where::Top;
  std::size_t skip_depth_ = 0;
  std::size_t field_ = 0;
  std::string error_;
};

}  // namespace fathomly::api
