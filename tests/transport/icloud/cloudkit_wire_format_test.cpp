/*
 * Checks that a TIMESTAMP value in milliseconds outside what the code accepts becomes no date,
 * both as a lone field and as a record's creation time and date field.
 */
#include "transport/icloud/webservices/cloudkit_wire_format.hpp"

#include <limits>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace json = boost::json;
using namespace std::chrono;

// A date of the service or of the companion too large to hold counts as no date at all, in a field
// as in a record's creation time.
TEST(CloudKitWireFormatTest, MillisecondsOutOfRangeAreNoDate) {
    // The largest millisecond count that can be multiplied by 1000 without overflowing a 64-bit
    // integer; values beyond ±limit are expected to give no date.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    struct Case {
        std::string value; // the JSON number
        std::optional<platform::Timestamp> date;
    };
    // The second case must land on the first day of year 1; 1e17 is parsed as a floating-point
    // number and also lies above limit.
    const Case cases[] = {
        {"1700000000123", platform::Timestamp{milliseconds{1700000000123}}},
        {"-62135596800000", platform::Timestamp{sys_days{year{1} / January / 1}}},
        {std::to_string(limit), platform::Timestamp{milliseconds{limit}}},
        {std::to_string(-limit), platform::Timestamp{milliseconds{-limit}}},
        {std::to_string(limit + 1), std::nullopt},
        {std::to_string(-limit - 1), std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"1e17", std::nullopt},
    };
    for (const auto& [value, date] : cases) {
        // Names the JSON number in any failure message from this iteration.
        SCOPED_TRACE(value);
        const auto field = cloudkit_wire::fieldFromJson(
            json::parse(R"({"type":"TIMESTAMP","value":)" + value + "}").as_object());
        if (date) {
            ASSERT_TRUE(field);
            EXPECT_EQ(std::get<platform::Timestamp>(*field), *date);
        } else {
            EXPECT_FALSE(field);
        }

        // The same number is used for the record's "created" timestamp and for its createdAt
        // field, so both paths are checked against one expectation.
        const auto record = cloudkit_wire::recordFromJson(
            json::parse(R"({"recordName":"cmd-1","recordType":"AGYRemoteCommand","created":{"timestamp":)" +
                        value + R"(},"fields":{"createdAt":{"type":"TIMESTAMP","value":)" + value + "}}}")
                .as_object());
        // A bad date must not reject the record as a whole; only its dates are missing.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->creationDate(), date);
        EXPECT_EQ(record->dateField("createdAt") != nullptr, date.has_value());
    }
}

} // namespace
} // namespace oriel::transport
