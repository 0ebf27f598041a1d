/*
 * Checks the parser's text helpers one at a time, each against a table of inputs and expected
 * outputs. They pull the user request out of tagged text, find the prompt inside a system message,
 * drop a reply's leading echo line, sort tool names into kinds and shorten tool arguments to one
 * summary. Every call is pure, so the cases share no files or state.
 */
#include "agent/desktop/desktop_transcript_parser.hpp"
#include "platform/json_text.hpp"

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace Parser = DesktopTranscriptParser;

TEST(TranscriptText, ExtractsTheUserRequest) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Only the first complete pair of upper-case tags counts. A close before its open, or
    // lower-case tags, leave the whole text. Either way the result is trimmed of surrounding white
    // space, which includes the non-breaking space and the line separator.
    const Case cases[] = {
        {"meta <USER_REQUEST>\n  fix it \t\n</USER_REQUEST> tail", "fix it"},
        {"<USER_REQUEST>one</USER_REQUEST><USER_REQUEST>two</USER_REQUEST>", "one"},
        {"</USER_REQUEST> before <USER_REQUEST> open only ",
         "</USER_REQUEST> before <USER_REQUEST> open only"},
        {"  <user_request>x</user_request>  ", "<user_request>x</user_request>"},
        {"\u00A0plain text\u2028", "plain text"},
        {"<USER_REQUEST></USER_REQUEST>", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::extractUserRequest(c.text), c.expected) << c.text;
    }
}

TEST(TranscriptText, ExtractsThePhonesPromptFromASystemMessage) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // A prompt needs sender=system somewhere and a content= that comes after white space. What
    // follows the first content= loses one leading bracketed prefix, stops at the first closing
    // tag and is trimmed. Text that begins with "Task id", with or without the prefix, gives no
    // prompt, and neither does text that comes out empty.
    const Case cases[] = {
        {"<SYSTEM_MESSAGE sender=system content=[iPhone Companion] word</SYSTEM_MESSAGE>", "word"},
        {"sender=system content=  multi\nline  ", "multi\nline"},
        {"sender=system content=[iPhone Companion] [iPhone Companion] twice", "[iPhone Companion] twice"},
        {"sender=system content= [iPhone Companion] x</SYSTEM_MESSAGE> content=y</SYSTEM_MESSAGE>", "x"},
        {" content=x sender=system", "x sender=system"},
        {"sender=system content=Task id 12 done", std::nullopt},
        {"sender=system content=[iPhone Companion] Task id 12", std::nullopt},
        {"sender=system content=</SYSTEM_MESSAGE>", std::nullopt},
        {"sender=system,content=x", std::nullopt},
        {"sender=user content=hello", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::extractSidecarUserMessage(c.text), c.expected) << c.text;
    }
}

TEST(TranscriptText, CleansTheEchoLineOfAReply) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The echo goes only when the trimmed text starts with "> " and the emoji and a line feed
    // follows it with something after. A carriage return before that line feed goes as well. An
    // echo with no space, one later in the text, or one with nothing after it stays.
    const Case cases[] = {
        {"  > 📱 what is up?\n\n  All good.  ", "All good."},
        {"> 📱 no line feed  ", "> 📱 no line feed"},
        {"> 📱 q\r\nanswer\nmore", "answer\nmore"},
        {"> 📱 q\n", "> 📱 q"},
        {">📱 q\nanswer", ">📱 q\nanswer"},
        {"answer\n> 📱 q\nmore", "answer\n> 📱 q\nmore"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::cleanAssistantText(c.text), c.expected) << c.text;
    }
}

TEST(TranscriptText, ClassifiesToolsByName) {
    struct Case {
        const char* name;
        const char* kind;
    };
    // Matching ignores case and looks for words inside the name. A name with two kinds shows the
    // precedence: edit wins over read and execute wins over read. A name that matches nothing, the
    // empty one included, is other.
    const Case cases[] = {
        {"run_command", "execute"},
        {"ShellExec", "execute"},
        {"write_to_file", "edit"},
        {"EditNotebook", "edit"},
        {"read_file", "read"},
        {"grep_search", "read"},
        {"LIST_DIR", "read"},
        {"read_then_write", "edit"},
        {"shell_read", "execute"},
        {"view_file", "other"},
        {"", "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::toolKind(c.name), c.kind) << c.name;
    }
}

TEST(TranscriptText, SummarizesToolArguments) {
    const std::string longCommand(200, 'x');
    const std::string emojiCommand = std::string(119, 'a') + "👍🏽b";
    struct Case {
        std::string name;
        std::optional<std::string> arguments; // JSON, or absent
        std::string expected;
    };
    // The summary takes a non-blank string toolSummary, else CommandLine, else the last component
    // of Path, else query, else the tool's name. Each is trimmed of white space and quotes. Keys
    // are case-sensitive, an empty Path is skipped, and any non-object argument gives the name. A
    // command is cut to 120 characters, but the thumbs-up keeps its skin-tone modifier, so the
    // result is 119 a's plus the emoji.
    const Case cases[] = {
        {"run", std::nullopt, "run"},
        {"run", R"("text")", "run"},
        {"run", "null", "run"},
        {"run", "[1]", "run"},
        {"run", "{}", "run"},
        {"run", R"({"toolSummary":"  Build it ","CommandLine":"make"})", "Build it"},
        {"run", R"({"toolSummary":" '\" \n","CommandLine":"make"})", "make"},
        {"run", R"({"toolSummary":7,"CommandLine":"\"make test\""})", "make test"},
        {"run", R"({"CommandLine":")" + longCommand + R"("})", std::string(120, 'x')},
        {"run", R"({"CommandLine":")" + emojiCommand + R"("})", std::string(119, 'a') + "👍🏽"},
        {"view", R"({"Path":"/a/b/c.txt","query":"q"})", "c.txt"},
        {"view", R"({"Path":"/a/b/dir//"})", "dir"},
        {"view", R"({"Path":"' relative.txt '"})", "relative.txt"},
        {"view", R"({"Path":"/"})", "/"},
        {"find", R"({"query":" needle ","Path":""})", "needle"},
        {"find", R"({"Query":"x","path":"y"})", "find"},
    };
    for (const auto& c : cases) {
        // Absent arguments reach the call as a null pointer, while the text "null" is parsed into
        // a JSON null value.
        std::optional<boost::json::value> arguments;
        if (c.arguments) {
            arguments = platform::parseJson(*c.arguments);
            ASSERT_TRUE(arguments) << *c.arguments;
        }
        EXPECT_EQ(Parser::summarizeToolArguments(c.name, arguments ? &*arguments : nullptr), c.expected)
            << c.arguments.value_or("(absent)");
    }
}

} // namespace
} // namespace oriel::agent
