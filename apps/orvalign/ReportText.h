#pragma once
// The pieces of the tool's reports that both commands print: JSON values and the names of the
// registration's criteria.

#include <Orvalign/Registration.h>

#include <array>
#include <string>

/// A JSON number to 17 significant digits; JSON has no NaN or infinity, so such a value is null.
std::string jsonNumber(double value);

/// A JSON string: the library's sentences hold no control bytes (any is dropped), but quotes
/// and backslashes are escaped all the same.
std::string jsonString(const std::string& text);

/// A JSON array of three numbers.
std::string jsonTriple(const std::array<double, 3>& v);

/// The criterion's name as the reports print it: "transformation", "absolute-mse",
/// "relative-mse" or "none".
const char* criterionName(orvalign::Criterion criterion);
