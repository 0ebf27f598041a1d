#include "platform/unicode_text.hpp"
#include "protocol/codec_samples.hpp"
#include "transport/icloud/cloudkit_bridge_snapshot.hpp"
#include "transport/icloud/record_schema.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace samples = protocol::samples;
namespace schema = cloudkit_schema;

CloudKitBridgeSnapshot bareSnapshot() {
    return {samples::host(),       {samples::workspace()}, {samples::session()},
            {samples::artifact()}, std::nullopt,           std::nullopt,
            std::nullopt,          std::nullopt,           samples::at(1700000100)};
}

std::vector<std::string> keysOf(const std::string& json) {
    std::vector<std::string> keys;
    const auto parsed = boost::json::parse(json);
    for (const auto& member : parsed.as_object()) {
        keys.emplace_back(member.key());
    }
    return keys;
}

TEST(CloudKitBridgeSnapshotTest, EncodesAbsentRepliesAsMissingKeysAndRoundTrips) {
    const CloudKitBridgeSnapshot bare = bareSnapshot();
    EXPECT_EQ(keysOf(bare.encode()),
              (std::vector<std::string>{"host", "workspaces", "sessions", "artifacts", "updatedAt"}));
    EXPECT_EQ(boost::json::parse(bare.encode()).at("host"), boost::json::parse(samples::hostJson));

    CloudKitBridgeSnapshot full = bare;
    full.loadedArtifact = samples::document();
    full.gitDiff = samples::gitDiff();
    full.lastGitAction = samples::gitResult();
    full.filePreview = samples::preview();
    const auto decoded = CloudKitBridgeSnapshot::decode(full.encode());
    ASSERT_TRUE(decoded) << protocol::describe(decoded.error());
    EXPECT_EQ(decoded.value(), full);
}

TEST(CloudKitBridgeSnapshotTest, DecodesAsTheCompanionDecoderDoes) {
    const std::string encoded = bareSnapshot().encode();
    const std::string body = encoded.substr(1, encoded.size() - 2);
    const std::string withoutArtifacts = [&] {
        auto object = boost::json::parse(encoded).as_object();
        object.erase("artifacts");
        return boost::json::serialize(object);
    }();
    const std::string fractionalDate = [&] {
        auto object = boost::json::parse(encoded).as_object();
        object["updatedAt"] = "2023-11-14T22:15:00.5Z";
        return boost::json::serialize(object);
    }();
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    const Case cases[] = {
        {"null git diff", "{" + body + R"(,"gitDiff":null})", true},
        {"unknown key", "{" + body + R"(,"futureKey":{"deep":[1,2]}})", true},
        {"no artifacts", withoutArtifacts, false},
        {"fractional seconds", fractionalDate, false},
        {"not an object", "[]", false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = CloudKitBridgeSnapshot::decode(c.json);
        EXPECT_EQ(decoded.ok(), c.decodes);
        if (decoded) {
            EXPECT_EQ(decoded.value(), bareSnapshot());
        }
    }
}

TEST(NoticeTextTest, Titles) {
    struct Case {
        const char* sessionTitle;
        bool isError;
        const char* title;
    };
    const Case cases[] = {
        {"  Refactor \n", false, "Réponse prête · Refactor"},
        {"Refactor", true, "Erreur · Refactor"},
        {"   ", false, "Réponse prête · Oriel"},
        {"\n\t ", true, "Erreur · Oriel"},
        {"", false, "Réponse prête · Oriel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sessionTitle);
        EXPECT_EQ(schema::noticeTitle(c.sessionTitle, c.isError), c.title);
    }
}

TEST(NoticeTextTest, Summaries) {
    const std::string family = "👨‍👩‍👧";
    std::string families;
    for (int i = 0; i < 200; ++i) {
        families += family;
    }
    struct Case {
        const char* name;
        std::string text;
        std::string summary;
    };
    const Case cases[] = {
        {"two lines around an empty one", "Première\n\nSeconde", "Première  Seconde"},
        {"carriage return kept", "a\r\nb", "a\r b"},
        {"trimmed", " \n texte \n ", "texte"},
        {"300 characters", std::string(300, 'x'), std::string(160, 'x')},
        {"160 families of three", families, platform::graphemePrefix(families, 160)},
        {"empty", "", "Appuyez longuement pour répondre directement."},
        {"only blanks", " \n\n \t", "Appuyez longuement pour répondre directement."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schema::noticeSummary(c.text), c.summary);
    }
    EXPECT_EQ(platform::graphemeCount(schema::noticeSummary(families)), 160u);
    EXPECT_EQ(schema::noticeSummary(families).size(), 160 * family.size());
}

TEST(CommandRecordTest, PayloadTravelsInTheRecordUpTo900000ValidBytes) {
    EXPECT_TRUE(schema::commandFitsInRecord(std::string(900000, 'a')));
    EXPECT_FALSE(schema::commandFitsInRecord(std::string(900001, 'a')));
    EXPECT_FALSE(schema::commandFitsInRecord("{\"ping\":{}}\xff"));
}

TEST(CommandRecordTest, TimeComesFromCreatedAtThenCreationDateThenReading) {
    const auto createdAt = samples::at(1700000000);
    const auto creationDate = samples::at(1700000500);
    const auto readAt = samples::at(1700000900);
    CloudRecord both{"AGYRemoteCommand", "cmd-1"};
    both.load("createdAt", createdAt);
    both.setCreationDate(creationDate);
    CloudRecord textDate{"AGYRemoteCommand", "cmd-2"};
    textDate.load("createdAt", std::string{"2023-11-14T22:13:20Z"});
    textDate.setCreationDate(creationDate);
    const CloudRecord neither{"AGYRemoteCommand", "cmd-3"};
    EXPECT_EQ(schema::commandTime(both, readAt), createdAt);
    EXPECT_EQ(schema::commandTime(textDate, readAt), creationDate);
    EXPECT_EQ(schema::commandTime(neither, readAt), readAt);
}

} // namespace
} // namespace oriel::transport
