#pragma once
// Decodes an answer of the API, {"data": [row, ...]}, into a report's rows,
// streaming over the JSON reader's events so that the acceptance rules are
// ours: a later duplicate member wins, member names match in any letter
// case, null means "nothing", and a value of the wrong kind fails the whole
// answer. A row's members are those its report definition names: the label
// fields (texts) and the count.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::api {

class RowDecoder {
 public:
  using json = nlohmann::json;

  explicit RowDecoder(const ReportDefinition& report);

  // Runs the reader over body; the rows, or why the body was refused.
  Result<Rows> Decode(std::string_view body);

  // The handler interface of nlohmann::json::sax_parse. Returning false stops
  // the reader; error_ then says why.
  bool null();
  bool boolean(bool);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& literal);
  bool string(std::string& value);
  bool binary(json::binary_t&);
  bool start_object(std::size_t);
  bool key(std::string& name);
  bool end_object();
  bool start_array(std::size_t);
  bool end_array();
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error);

 private:
  // Where the next event of the reader lands.
  enum class Where {
    kTop,        // before the one top-level value
    kTopObject,  // between members of the top-level object
    kData,       // the value of "data" comes next
    kRows,       // between elements of "data"
    kRowObject,  // between members of a row
    kField,      // the value of a row's member comes next
    kSkip,       // inside a value that fills nothing
    kDone,       // after the top-level value
  };

  bool IsField() const { return where_ == Where::kField; }
  bool IsCountField() const { return field_ == labels_.size(); }
  // The current member's name, lower case.
  const std::string& FieldName() const;
  // The kind of value the current member takes: "text", "number" or "integer".
  std::string_view FieldType() const;
  Row EmptyRow() const;
  // Appends an empty row; false, with the error set, when the answer already
  // holds as many rows as it may.
  bool AddRow();

  std::size_t FindField(std::string_view name) const;
  void BeginValue(Where next, Where after);
  void EndSkipped();
  bool SetNumber(double as_float, std::int64_t as_integer, const std::string& literal,
                 bool is_integer);
  bool Scalar(std::string_view kind);
  bool KindMismatch(std::string_view kind);
  bool Fail(std::string message);

  std::string_view subject_;  // the report as messages name it
  // The member names, lower case: the labels', then the count's.
  std::vector<std::string> labels_;
  std::string count_;
  CountKind count_kind_;

  Rows rows_;
  Where where_ = Where::kTop;
  Where skip_return_ = Where::kTop;
  std::size_t skip_depth_ = 0;
  std::size_t field_ = 0;  // index into labels_; labels_.size() is the count
  std::string error_;
};

}  // namespace fathomly::api
