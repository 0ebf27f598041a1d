/*
 * Checks two text forms of a Timestamp. The companion form is written and read only as whole UTC
 * seconds with an upper-case T and Z. The agent form is read with fractions, numeric offsets and
 * either case of T and Z. The at helper builds every expected instant from UTC calendar fields.
 * Writing clamps instants beyond distantPast and distantFuture to those bounds, and both parsers
 * return an empty optional for text outside their grammar.
 */
#include "platform/iso_date.hpp"

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

using namespace std::chrono;

// Adds each time field as a duration on top of midnight of the given day, so the microseconds land
// in the sub-second part that the companion form drops.
Timestamp at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return Timestamp{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}

TEST(CompanionDate, WritesWholeSecondsInUtc) {
    struct Case {
        Timestamp instant;
        const char* text;
    };
    // Fractions are floored, not truncated toward zero. Half a second before the epoch is -0.5 s,
    // and flooring gives -1 s, written as 23:59:59. Truncation would give 0, which is midnight of
    // the next day. Instants 400 days outside the bounds still write the bound text.
    const Case cases[] = {
        {at(2025, 1, 31, 12, 0, 0), "2025-01-31T12:00:00Z"},
        {at(2025, 1, 31, 12, 0, 0, 999999), "2025-01-31T12:00:00Z"},
        {at(1969, 12, 31, 23, 59, 59, 500000), "1969-12-31T23:59:59Z"},
        {distantPast(), "0001-01-01T00:00:00Z"},
        {distantFuture(), "9999-12-31T23:59:59Z"},
        {distantPast() - hours{24 * 400}, "0001-01-01T00:00:00Z"},
        {distantFuture() + hours{24 * 400}, "9999-12-31T23:59:59Z"},
        {at(2024, 2, 29, 7, 8, 9), "2024-02-29T07:08:09Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCompanionDate(c.instant), c.text);
    }
}

TEST(CompanionDate, ReadsOnlyTheStrictForm) {
    EXPECT_EQ(parseCompanionDate("2025-01-31T12:00:00Z"), at(2025, 1, 31, 12));
    EXPECT_EQ(parseCompanionDate("0001-01-01T00:00:00Z"), distantPast());
    EXPECT_EQ(parseCompanionDate("9999-12-31T23:59:59Z"), distantFuture());
    EXPECT_EQ(parseCompanionDate("2024-02-29T00:00:00Z"), at(2024, 2, 29));

    // Each rejected text breaks one rule: a fraction, a numeric offset, no time, a lower-case t or
    // z, a space separator, an impossible day, February 29 in a non-leap year, month 13, hour 24,
    // minute or second 60, year zero, a sign, an unpadded month, empty text, a trailing space, or
    // a full-width digit.
    for (const char* bad :
         {"2025-01-31T12:00:00.250Z", "2025-01-31T12:00:00+00:00", "2025-01-31", "2025-01-31t12:00:00Z",
          "2025-01-31T12:00:00z", "2025-01-31 12:00:00Z", "2025-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
          "2025-13-01T00:00:00Z", "2025-01-31T24:00:00Z", "2025-01-31T12:60:00Z", "2025-01-31T12:00:60Z",
          "0000-01-01T00:00:00Z", "+2025-01-31T12:00:00Z", "2025-1-31T12:00:00Z", "", "2025-01-31T12:00:00Z ",
          "２025-01-31T12:00:00Z"}) {
        EXPECT_FALSE(parseCompanionDate(bad)) << bad;
    }
}

TEST(CompanionDate, RoundTripsToTheSecond) {
    const Timestamp instant = at(2031, 7, 4, 18, 30, 15, 123456);
    // The parse result is an optional; only the sub-second part is lost on the way, so the result
    // equals the instant floored to seconds.
    const auto back = parseCompanionDate(formatCompanionDate(instant));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, floor<seconds>(instant));
}

TEST(AgentDate, ReadsFractionsAndOffsets) {
    struct Case {
        const char* text;
        Timestamp expected;
    };
    // Fractions of up to nine digits are accepted, and digits past microseconds are dropped, so
    // .123456789 reads as 123456 µs. An offset is subtracted: 14:30 at +02:30 is 12:00 UTC.
    const Case cases[] = {
        {"2025-01-31T12:00:00Z", at(2025, 1, 31, 12)},
        {"2025-01-31T12:00:00.250Z", at(2025, 1, 31, 12, 0, 0, 250000)},
        {"2025-01-31T12:00:00.5Z", at(2025, 1, 31, 12, 0, 0, 500000)},
        {"2025-01-31T12:00:00.123456789Z", at(2025, 1, 31, 12, 0, 0, 123456)},
        {"2025-01-31T14:30:00+02:30", at(2025, 1, 31, 12)},
        {"2025-01-31T07:00:00.1-05:00", at(2025, 1, 31, 12, 0, 0, 100000)},
        {"2025-01-31t12:00:00z", at(2025, 1, 31, 12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseRfc3339(c.text), c.expected) << c.text;
    }
    // The agent form still needs a time with seconds, an offset or Z, at least one fraction digit,
    // and a colon in the offset. An offset hour below 24, a real day and no trailing text are also
    // required.
    for (const char* bad :
         {"2025-01-31", "2025-01-31T12:00:00", "2025-01-31T12:00:00.Z", "2025-01-31T12:00:00.1234567890Z",
          "2025-01-31T12:00:00+0200", "2025-01-31T12:00Z", "2025-01-31T12:00:00+24:00",
          "2025-02-31T12:00:00Z", "2025-01-31T12:00:00Zjunk"}) {
        EXPECT_FALSE(parseRfc3339(bad)) << bad;
    }
}

} // namespace
} // namespace oriel::platform
