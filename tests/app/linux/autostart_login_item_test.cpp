/*
 * Tests how a desktop entry's Exec argument is quoted and escaped, and the autostart entry that
 * turns launching at login on and off. execArgument is checked case by case for its output and for
 * refusing paths an entry cannot hold; AutostartLoginItem takes an executable and a config folder,
 * and writes or removes autostart/oriel-bridge.desktop under it.
 */
#include "app/linux/autostart_login_item.hpp"
#include "app/linux/desktop_entry.hpp"
#include "platform/file_error.hpp"
#include "support/temporary_home.hpp"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TemporaryHome;

TEST(DesktopEntryTest, ExecArgumentIsQuotedThenEscapedAsAString) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // The path is wrapped in double quotes; $, double quote, backquote and backslash each get a
    // backslash, which string escaping then doubles, % is doubled, newline and tab become \n and
    // \t, and spaces, non-ASCII letters and shell characters pass unchanged.
    const std::vector<Case> cases{
        {"/opt/oriel/bin/oriel-bridge", R"("/opt/oriel/bin/oriel-bridge")"},
        {"/home/léa/Mes Apps/bin/oriel", R"("/home/léa/Mes Apps/bin/oriel")"},
        {"/a'b;c&d|e<f>g~h*i?j#k(l)", R"x("/a'b;c&d|e<f>g~h*i?j#k(l)")x"},
        {"/a/$HOME/b", R"("/a/\\$HOME/b")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/b", R"("/100%%/b")"},
        {"/a\nb\tc", R"("/a\nb\tc")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(execArgument(c.path), c.expected);
    }
}

TEST(DesktopEntryTest, PathsAnEntryCannotHoldAreRefused) {
    // Control bytes and a byte that is not valid UTF-8 are refused with DesktopEntryError rather
    // than written.
    for (const std::string path : {"/a\x01b", "/a\x7f", "/caf\xe9"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(execArgument(path), DesktopEntryError);
    }
}

class AutostartLoginItemTest : public ::testing::Test {
protected:
    TemporaryHome home_{fs::temp_directory_path() / "oriel-autostart-"};
    fs::path config_ = home_.path() / ".config";
    fs::path file_ = config_ / "autostart" / "oriel-bridge.desktop";
};

TEST_F(AutostartLoginItemTest, OnWritesTheEntryAndOffRemovesIt) {
    // The path holds a space, so the written Exec line shows the quoting.
    AutostartLoginItem item("/opt/Oriel Bridge/bin/oriel-bridge", config_.string());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.requiresApproval());
    EXPECT_EQ(item.filePath(), file_.string());

    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(readFile(file_), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Oriel Bridge for Antigravity\n"
                               "Exec=\"/opt/Oriel Bridge/bin/oriel-bridge\"\n"
                               "Terminal=false\n");
    struct stat status;
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    // Masks off the file type so only the permission bits are compared.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // Enabling again must leave a single file in the autostart folder.
    item.setEnabled(true); // again: still one entry, the same
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(fs::exists(file_));
    // Disabling with no entry present must not throw.
    EXPECT_NO_THROW(item.setEnabled(false));
}

TEST_F(AutostartLoginItemTest, FailuresThrowAndLeaveNoEntry) {
    // A file in place of the autostart folder makes creating the folder fail.
    testsupport::writeFile(config_ / "autostart", "not a folder");
    AutostartLoginItem blocked("/opt/oriel/bin/oriel-bridge", config_.string());
    EXPECT_THROW(blocked.setEnabled(true), platform::FileError);
    EXPECT_FALSE(blocked.isEnabled());

    fs::remove(config_ / "autostart");
    // A control byte in the path fails when the entry is built, and no file may appear.
    AutostartLoginItem unwritable("/opt/oriel\x01/bin/oriel-bridge", config_.string());
    EXPECT_THROW(unwritable.setEnabled(true), DesktopEntryError);
    EXPECT_FALSE(unwritable.isEnabled());
}

} // namespace
} // namespace oriel::app
