/*
 * Reads and writes date-times whose fields sit at fixed positions. Both parsers share one
 * validator for the 19-character date-and-time prefix and then check their own tails. The
 * formatter writes digits into fixed slots of a 20-character buffer. Instants are handled as UTC
 * whole seconds, with microseconds kept only for RFC 3339 fractions.
 */
#include "platform/iso_date.hpp"

#include <algorithm>

namespace oriel::platform {
namespace {

using namespace std::chrono;

// Reads `count` ASCII digits at `pos`; fails on anything else.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Fills exactly `count` places from right to left, zero-padded: 7 with count 2 gives "07". Higher
// digits are dropped, and the value must not be negative.
void writeDigits(char* out, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DDTHH:MM:SS" at the start of `text`, as seconds since the epoch (UTC, no zone yet).
std::optional<sys_seconds> readDateTime(std::string_view text, bool allowLowerCaseT) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19 || !readDigits(text, 0, 4, y) || text[4] != '-' || !readDigits(text, 5, 2, mo) ||
        text[7] != '-' || !readDigits(text, 8, 2, d) || !readDigits(text, 11, 2, h) || text[13] != ':' ||
        !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
        return std::nullopt;
    }
    if (text[10] != 'T' && !(allowLowerCaseT && text[10] == 't')) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects values the field widths allow but no calendar has: year 0, February 30, hour 24, and
    // second 60, so leap seconds fail.
    if (y < 1 || !date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

} // namespace

void writeCompanionDate(Timestamp instant, char (&out)[20]) {
    // Clamping first keeps the year within four non-negative digits, which the fixed slots below
    // rely on.
    instant = std::clamp(instant, distantPast(), distantFuture());
    // floor rounds toward the past, so 10:00:00.9 is written as 10:00:00, also before the epoch.
    const auto secs = floor<seconds>(instant);
    const auto dayPoint = floor<days>(secs);
    const year_month_day date{dayPoint};
    const hh_mm_ss time{secs - dayPoint};

    char* p = out;
    writeDigits(p, static_cast<int>(date.year()), 4);
    p[4] = '-';
    writeDigits(p + 5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
    p[7] = '-';
    writeDigits(p + 8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    p[10] = 'T';
    writeDigits(p + 11, static_cast<int>(time.hours().count()), 2);
    p[13] = ':';
    writeDigits(p + 14, static_cast<int>(time.minutes().count()), 2);
    p[16] = ':';
    writeDigits(p + 17, static_cast<int>(time.seconds().count()), 2);
    p[19] = 'Z';
}

std::string formatCompanionDate(Timestamp instant) {
    char text[20];
    writeCompanionDate(instant, text);
    // The buffer holds no terminating NUL, so the length is given explicitly as all 20 characters.
    return std::string(text, sizeof text);
}

std::optional<Timestamp> parseCompanionDate(std::string_view text) {
    if (text.size() != 20 || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto secs = readDateTime(text, false);
    if (!secs) {
        return std::nullopt;
    }
    return Timestamp{*secs};
}

std::optional<Timestamp> parseRfc3339(std::string_view text) {
    const auto secs = readDateTime(text, true);
    if (!secs) {
        return std::nullopt;
    }
    Timestamp result{*secs};
    std::size_t pos = 19;

    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t micros = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the first six digits count; any further ones are read but truncated, not
            // rounded.
            if (pos - start < 6) {
                micros = micros * 10 + (text[pos] - '0');
            }
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits < 1 || digits > 9) {
            return std::nullopt;
        }
        // Scales a short fraction up to microseconds: ".5" reads 5, which becomes 500000.
        for (std::size_t i = digits; i < 6; ++i) {
            micros *= 10;
        }
        result += microseconds{micros};
    }

    if (pos >= text.size()) {
        return std::nullopt;
    }
    if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
        return result;
    }
    // The length check leaves room for exactly the sign, two digits, a colon and two digits, with
    // nothing after.
    if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() && text[pos + 3] == ':') {
        int oh = 0, om = 0;
        if (!readDigits(text, pos + 1, 2, oh) || !readDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // For 10:00:00+02:00 the offset is 120 minutes and the result is 08:00:00 UTC.
        const minutes offset{oh * 60 + om};
        // Local time = UTC + offset, so UTC = local time - offset.
        return text[pos] == '+' ? result - offset : result + offset;
    }
    return std::nullopt;
}

} // namespace oriel::platform
