#pragma once
// Number texts of the exposition formats. Prometheus scrapers and client
// libraries write floats as the shortest decimal that reads back to the same
// double, in the layout of Go's strconv.FormatFloat(f, 'g', -1, 64):
// exponent form ("1e+06", "1.5e-07") when the decimal exponent is below -4 or
// at least 6, plain decimals ("123456", "0.0001") otherwise.

#include <string>

namespace fathomly::prom {

// Shortest 'g' layout; NaN is "NaN", infinities "+Inf" and "-Inf", negative
// zero "-0".
void AppendShortestFloat(std::string& out, double value);

// Prometheus text 0.0.4 sample values: as above, but 0 (either sign) is "0".
void AppendTextFloat(std::string& out, double value);

// OpenMetrics sample values: as the text form, but always with a '.' or an
// exponent, so that 1 is "1.0" and 0 is "0.0".
void AppendOpenMetricsFloat(std::string& out, double value);

}  // namespace fathomly::prom
