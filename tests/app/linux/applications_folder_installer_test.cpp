/*
 * Tests the installer that copies a relocatable install tree into an Applications folder. The
 * fixture builds, under a temporary home, an install with an executable, a versioned library with
 * a relative symlink to it, an icon and a desktop launcher whose Exec and TryExec name the
 * executable. installer() hands an executable and the two roots, system first and user second, to
 * ApplicationsFolderInstaller. The tests check which root is chosen, that the copy keeps modes and
 * symlinks and rewrites its own launcher, that an older copy is replaced whole or kept on failure,
 * and which executables are refused.
 */
#include "app/linux/applications_folder_installer.hpp"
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
using testsupport::writeFile;

// Name of the folder the copy gets inside the chosen root; the tests compare folder listings
// against it alone, so any other leftover entry beside it fails them.
constexpr char copyName[] = "Oriel Bridge for Antigravity";

// A relocatable install under <home>/opt/oriel and two Applications roots, the system one absent.
class ApplicationsFolderInstallerTest : public ::testing::Test {
protected:
    // The whole tree is written before each test, so every test starts from the same install; the
    // system root is left uncreated here.
    ApplicationsFolderInstallerTest() {
        writeFile(install_ / "bin" / "oriel-bridge", "new build");
        fs::permissions(install_ / "bin" / "oriel-bridge", fs::perms(0755));
        writeFile(install_ / "lib" / "liboriel.so.1", "library");
        // A relative link: the copy test checks that it stays a link with this same target rather
        // than turning into a file.
        fs::create_symlink("liboriel.so.1", install_ / "lib" / "liboriel.so");
        writeFile(install_ / "share" / "oriel" / "icon.svg", "<svg/>");
        // The launcher names the original executable, so the copy test can tell whether the
        // installer pointed the copy's launcher at the copy instead; Exec is quoted and TryExec is
        // not.
        writeFile(install_ / "share" / "applications" / "oriel-bridge.desktop",
                  "[Desktop Entry]\nType=Application\nExec=\"" + executable_.string() +
                      "\"\nTryExec=" + executable_.string() + "\nIcon=oriel-bridge\n");
    }

    ApplicationsFolderInstaller installer(const fs::path& executable) const {
        // The roots are given system first, then user; the tests below expect the system root to
        // be used when it exists and the user root otherwise.
        return ApplicationsFolderInstaller(executable, {system_, user_});
    }

    // Collects file names only, in directory order; the tests compare against a single name, so
    // that order never matters.
    std::vector<std::string> entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TemporaryHome home_{fs::temp_directory_path() / "oriel-install-"};
    fs::path install_ = home_.path() / "opt" / "oriel";
    fs::path executable_ = install_ / "bin" / "oriel-bridge";
    fs::path system_ = home_.path() / "system" / "Applications";
    fs::path user_ = home_.path() / "Applications";
};

TEST_F(ApplicationsFolderInstallerTest, CopiesTheWholeInstallIntoTheWritableSystemFolder) {
    // Creating the system root makes it present and writable, so it is chosen and the user root
    // must never be created.
    fs::create_directories(system_);
    const std::string copied = installer(executable_).install();

    const fs::path copy = system_ / copyName;
    EXPECT_EQ(copied, (copy / "bin" / "oriel-bridge").string());
    EXPECT_EQ(readFile(copied), "new build");
    EXPECT_EQ(fs::status(copied).permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_symlink(copy / "lib" / "liboriel.so"));
    EXPECT_EQ(fs::read_symlink(copy / "lib" / "liboriel.so"), "liboriel.so.1");
    EXPECT_EQ(readFile(copy / "share" / "oriel" / "icon.svg"), "<svg/>");
    // Its launcher starts the copy; the original's is left as it was.
    EXPECT_EQ(readFile(copy / "share" / "applications" / "oriel-bridge.desktop"),
              "[Desktop Entry]\nType=Application\nExec=\"" + copied + "\"\nTryExec=" + copied +
                  "\nIcon=oriel-bridge\n");
    // The original install's launcher must still name the original executable after the copy.
    EXPECT_NE(
        readFile(install_ / "share" / "applications" / "oriel-bridge.desktop").find(executable_.string()),
        std::string::npos);
    EXPECT_EQ(entries(system_), std::vector<std::string>{copyName});
    EXPECT_FALSE(fs::exists(user_));
    EXPECT_EQ(readFile(executable_), "new build"); // the original stays
}

// No system root exists here, so the installer falls back to the user root and creates it itself.
TEST_F(ApplicationsFolderInstallerTest, WithoutASystemFolderTheUserFolderIsCreatedAndUsed) {
    const std::string copied = installer(executable_).install();
    EXPECT_EQ(copied, (user_ / copyName / "bin" / "oriel-bridge").string());
    EXPECT_EQ(readFile(copied), "new build");
}

TEST_F(ApplicationsFolderInstallerTest, AnOlderCopyIsReplacedWhole) {
    // The old copy also holds a library the new build lacks; replacing whole means it must not
    // survive beside the new files.
    writeFile(user_ / copyName / "bin" / "oriel-bridge", "old build");
    writeFile(user_ / copyName / "lib" / "liboriel-old.so", "stale");

    installer(executable_).install();
    EXPECT_EQ(readFile(user_ / copyName / "bin" / "oriel-bridge"), "new build");
    EXPECT_FALSE(fs::exists(user_ / copyName / "lib" / "liboriel-old.so"));
    EXPECT_EQ(entries(user_), std::vector<std::string>{copyName});
}

TEST_F(ApplicationsFolderInstallerTest, AFailedCopyLeavesTheOlderCopyAsItWas) {
    writeFile(user_ / copyName / "bin" / "oriel-bridge", "old build");
    // A named pipe cannot be copied, so the copy fails part way.
    ASSERT_EQ(::mkfifo((install_ / "share" / "oriel" / "pipe").c_str(), 0600), 0);

    EXPECT_THROW(installer(executable_).install(), platform::FileError);
    EXPECT_EQ(readFile(user_ / copyName / "bin" / "oriel-bridge"), "old build");
    // Besides the old build surviving, no partial or extra folder may remain beside it.
    EXPECT_EQ(entries(user_), std::vector<std::string>{copyName});
}

TEST_F(ApplicationsFolderInstallerTest, RefusesWhatItCannotCopy) {
    // A copy already in place, which no refused install may touch.
    const fs::path runningCopy = user_ / copyName / "bin" / "oriel-bridge";
    writeFile(runningCopy, "running copy");
    writeFile(home_.path() / "build" / "oriel-bridge", "build tree");
    writeFile(home_.path() / "usr" / "bin" / "oriel-bridge", "packaged build");
    writeFile(home_.path() / "usr" / "bin" / "other-program", "another program");
    struct Case {
        const char* label;
        fs::path executable;
    };
    const std::vector<Case> cases{
        // Replacing the destination would delete the source.
        {"run from the destination itself", runningCopy},
        // There is no install folder to copy.
        {"not in an install's bin folder", home_.path() / "build" / "oriel-bridge"},
        // A prefix such as /usr: its other programs are not the application's to copy.
        {"a bin folder shared with other programs", home_.path() / "usr" / "bin" / "oriel-bridge"},
    };
    // Every case runs against the same existing copy, so a refused install that touched it would
    // also fail the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(installer(c.executable).install(), InstallError);
        EXPECT_EQ(readFile(runningCopy), "running copy");
        EXPECT_EQ(entries(user_), std::vector<std::string>{copyName});
    }
}

// Only paths under one of the two roots, by whole path components, count: a differently cased
// folder or a longer name sharing the prefix does not, while any folder under a root does,
// whatever its name.
TEST_F(ApplicationsFolderInstallerTest, InsideAnApplicationsFolderIsAPlainPrefixTest) {
    struct Case {
        fs::path executable;
        bool expected;
    };
    const std::vector<Case> cases{
        {system_ / copyName / "bin" / "oriel-bridge", true},
        {user_ / copyName / "bin" / "oriel-bridge", true},
        {system_ / "Other" / "bin" / "oriel-bridge", true},
        {home_.path() / "applications" / copyName / "bin" / "oriel-bridge", false},
        {home_.path() / "ApplicationsOld" / copyName / "bin" / "oriel-bridge", false},
        {executable_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(installer(c.executable).isInApplicationsFolder(), c.expected);
    }
}

} // namespace
} // namespace oriel::app
