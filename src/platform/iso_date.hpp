#pragma once

#include "platform/timestamp.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace oriel::platform {

// The companion's only date form: "YYYY-MM-DDTHH:MM:SSZ", UTC, whole seconds. The instant is written
// as the second it falls in; instants outside years 1 to 9999 are written as the nearest end.
std::string formatCompanionDate(Timestamp instant);

// The same 20 characters written into `out`, without allocating (encoders write many dates).
void writeCompanionDate(Timestamp instant, char (&out)[20]);

// Reads exactly the form above; fractions, offsets, lower-case letters and impossible dates fail.
std::optional<Timestamp> parseCompanionDate(std::string_view text);

// Reads the agent's RFC 3339 date-times: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits
// (kept to the microsecond), then "Z" or a numeric offset "+HH:MM" / "-HH:MM". A date without a time
// or without a zone designator fails.
std::optional<Timestamp> parseRfc3339(std::string_view text);

} // namespace oriel::platform
