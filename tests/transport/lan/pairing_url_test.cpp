/*
 * Tests NetworkHelper::pairingURL in two ways: one link is compared byte for byte, and others are
 * fed to Python's urllib through python3. For those, the test checks that the scheme, host, path,
 * fragment and the query's name/value pairs come back exactly as given and in order. decode runs
 * the script and parses its JSON with Boost.JSON into a DecodedLink. Input that is not valid UTF-8
 * must give an empty string instead of a link.
 */
#include "lan_test_support.hpp"
#include "transport/lan/network_helper.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Python's standard URL parser, strict: a query it cannot split or decode as UTF-8 fails the command.
constexpr const char* decodeScript = R"(
import json, sys, urllib.parse
parts = urllib.parse.urlsplit(sys.argv[1])
items = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True, errors="strict")
print(json.dumps({"scheme": parts.scheme, "host": parts.netloc, "path": parts.path,
                  "fragment": parts.fragment, "items": items}))
)";

struct DecodedLink {
    std::string scheme;
    std::string host;
    std::string path;
    std::string fragment;
    Items items{};
};

// A failed script is recorded as a test failure and yields an empty DecodedLink, so every later
// comparison in the case also fails, since each expected item list is non-empty.
DecodedLink decode(const std::string& link) {
    const auto result = test::runCommand({"python3", "-c", decodeScript, link});
    EXPECT_EQ(result.exitStatus, 0) << link;
    if (result.exitStatus != 0) {
        return {};
    }
    // The script prints one JSON object with the five keys; at() throws when a key is absent.
    const auto json = boost::json::parse(result.output).as_object();
    DecodedLink decoded{.scheme = std::string(json.at("scheme").as_string()),
                        .host = std::string(json.at("host").as_string()),
                        .path = std::string(json.at("path").as_string()),
                        .fragment = std::string(json.at("fragment").as_string())};
    for (const auto& item : json.at("items").as_array()) {
        // json.dumps writes each parsed pair, a Python tuple, as a two-element array [key, value].
        decoded.items.emplace_back(item.as_array()[0].as_string(), item.as_array()[1].as_string());
    }
    return decoded;
}

// The space becomes %20 rather than +, and é becomes its two UTF-8 bytes; the digits and dots of
// the port, token and address stay as they are, in the order name, port, token, lan.
TEST(PairingURLTest, ATypicalLinkEscapesTheNameOnly) {
    EXPECT_EQ(NetworkHelper::pairingURL("Mac de José", "192.168.1.20", 8787, "0a1b2c"),
              "tidewell://pair?name=Mac%20de%20Jos%C3%A9&port=8787&token=0a1b2c&lan=192.168.1.20");
}

TEST(PairingURLTest, AStandardParserReadsBackEveryValueInOrder) {
    struct Case {
        std::string name;
        std::optional<std::string> lan;
        std::uint16_t port;
        std::string token;
        Items expected;
    };
    const std::string awkward = "Zoë's Mac & Co = 100% #1 + ? /x\\y 🚀";
    // The awkward name holds every query delimiter (&, =, +, #, ?, %), so it only survives if
    // pairingURL escapes each one. A missing or empty lan must give no lan item at all. An empty
    // name or token must still appear as a blank value, which keep_blank_values keeps. Ports 0 and
    // 65535 are the two ends of uint16_t.
    const Case cases[] = {
        {"Mac de José",
         "192.168.1.20",
         8787,
         "tok",
         {{"name", "Mac de José"}, {"port", "8787"}, {"token", "tok"}, {"lan", "192.168.1.20"}}},
        {awkward,
         std::nullopt,
         0,
         "a&b=c+d e#f",
         {{"name", awkward}, {"port", "0"}, {"token", "a&b=c+d e#f"}}},
        {"host", "", 65535, "t", {{"name", "host"}, {"port", "65535"}, {"token", "t"}}},
        {"", "10.0.0.1", 8787, "", {{"name", ""}, {"port", "8787"}, {"token", ""}, {"lan", "10.0.0.1"}}},
    };
    for (const auto& [name, lan, port, token, expected] : cases) {
        const auto link = NetworkHelper::pairingURL(name, lan, port, token);
        SCOPED_TRACE(link);
        const auto decoded = decode(link);
        // An empty path and fragment show that nothing in the values, such as a '#' or '/', leaked
        // out of the query.
        EXPECT_EQ(decoded.scheme, "tidewell");
        EXPECT_EQ(decoded.host, "pair");
        EXPECT_EQ(decoded.path, "");
        EXPECT_EQ(decoded.fragment, "");
        EXPECT_EQ(decoded.items, expected);
    }
}

TEST(PairingURLTest, TextThatIsNotUtf8FormsNoLink) {
    // 0xff never occurs in UTF-8, and a lone 0xc3 is a lead byte with no continuation byte after
    // it.
    EXPECT_EQ(NetworkHelper::pairingURL("Mac\xff", "192.168.1.20", 8787, "tok"), "");
    EXPECT_EQ(NetworkHelper::pairingURL("Mac", "192.168.1.20", 8787, "\xc3"), "");
}

} // namespace
} // namespace oriel::transport
