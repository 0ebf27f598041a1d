#pragma once

#include "protocol/model/config_option.hpp"

#include <optional>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace oriel::agent {

// The configuration options of an array of objects, leaving out those that cannot be read; an empty
// list for anything else, a missing value (null pointer) included.
std::vector<protocol::ConfigOption> parseConfigOptions(const boost::json::value* value);

// One option; none without a string "id", "name" or "currentValue".
std::optional<protocol::ConfigOption> parseConfigOption(const boost::json::object& object);

} // namespace oriel::agent
