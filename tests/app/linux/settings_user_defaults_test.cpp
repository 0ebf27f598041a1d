/*
 * Tests SettingsUserDefaults against a temporary HOME, with XDG_CONFIG_HOME unset by the fixture.
 * It checks where the file goes and that booleans written under the UserDefaults keys appear in
 * the file and are read back by a fresh instance. It also checks that only the texts true and
 * false read as booleans.
 */
#include "app/linux/settings_user_defaults.hpp"
#include "app/linux/xdg_paths.hpp"
#include "support/temporary_home.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TemporaryHome;
using testsupport::writeFile;

class SettingsUserDefaultsTest : public ::testing::Test {
protected:
    TemporaryHome home_{fs::temp_directory_path() / "oriel-defaults-"};
    // With the variable absent, the configuration folder falls back to HOME, which the default
    // path test relies on.
    ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(SettingsUserDefaultsTest, FileLivesUnderTheConfigurationFolder) {
    EXPECT_EQ(SettingsUserDefaults::defaultPath(),
              home_.path().string() + "/.config/larkmoor/OrielBridge.conf");
    {
        ScopedEnv absolute("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(configHome(), "/srv/cfg");
    }
    // A relative value counts as unset, so the home fallback applies.
    ScopedEnv relative("XDG_CONFIG_HOME", "cfg"); // not absolute: ignored
    EXPECT_EQ(configHome(), home_.path().string() + "/.config");
}

TEST_F(SettingsUserDefaultsTest, BoolsSurviveANewInstanceUnderTheirOwnKeys) {
    const std::string path = SettingsUserDefaults::defaultPath();
    {
        SettingsUserDefaults defaults(path);
        for (const auto key : {UserDefaults::keepAwakeWhileActiveKey, UserDefaults::welcomeShownKey,
                               UserDefaults::acceptedEULAKey}) {
            // A new file holds no value for any of the three keys.
            EXPECT_EQ(defaults.boolValue(key), std::nullopt) << key;
        }
        defaults.setBool(UserDefaults::keepAwakeWhileActiveKey, false);
        defaults.setBool(UserDefaults::welcomeShownKey, true);
    }
    const std::string text = readFile(path);
    // Checks the raw stored keys, not just what the class reads back.
    EXPECT_NE(text.find("oriel.keepAwakeWhileActive=false"), std::string::npos) << text;
    EXPECT_NE(text.find("oriel.welcomeShownV1=true"), std::string::npos) << text;

    const SettingsUserDefaults reread(path);
    EXPECT_EQ(reread.boolValue(UserDefaults::keepAwakeWhileActiveKey), false);
    EXPECT_EQ(reread.boolValue(UserDefaults::welcomeShownKey), true);
    EXPECT_EQ(reread.boolValue(UserDefaults::acceptedEULAKey), std::nullopt);
}

TEST_F(SettingsUserDefaultsTest, OnlyTrueAndFalseReadAsBools) {
    const std::string path = SettingsUserDefaults::defaultPath();
    // The keys sit in the [General] group, as the class writes them.
    writeFile(path, "[General]\n"
                    "oriel.keepAwakeWhileActive=yes\n"
                    "oriel.welcomeShownV1=1\n"
                    "oriel.bridge.acceptedEULA.v1=false\n");
    const SettingsUserDefaults defaults(path);
    // "yes" and "1" read as no value at all, not as true.
    EXPECT_EQ(defaults.boolValue(UserDefaults::keepAwakeWhileActiveKey), std::nullopt);
    EXPECT_EQ(defaults.boolValue(UserDefaults::welcomeShownKey), std::nullopt);
    EXPECT_EQ(defaults.boolValue(UserDefaults::acceptedEULAKey), false);
}

} // namespace
} // namespace oriel::app
