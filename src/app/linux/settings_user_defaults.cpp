/*
 * Keeps the interface's Bool preferences in a QSettings file and writes each change to disk at
 * once. A read accepts either a real Bool or the text "true" or "false". A write syncs the file
 * and logs when it cannot be written.
 */
#include "app/linux/settings_user_defaults.hpp"

#include "app/linux/qt_text.hpp"
#include "app/linux/xdg_paths.hpp"
#include "platform/log_line.hpp"

namespace oriel::app {

std::string SettingsUserDefaults::defaultPath() {
    return configHome() + "/larkmoor/OrielBridge.conf";
}

SettingsUserDefaults::SettingsUserDefaults(const std::string& path)
    : settings_(QString::fromStdString(path), QSettings::NativeFormat) {}

std::optional<bool> SettingsUserDefaults::boolValue(std::string_view key) const {
    const QVariant value = settings_.value(qtText(key));
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // A value set in this process is still a Bool in memory, but one read back from the INI file
    // comes as the text QSettings wrote.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

void SettingsUserDefaults::setBool(std::string_view key, bool value) {
    settings_.setValue(qtText(key), value);
    settings_.sync();
    if (settings_.status() != QSettings::NoError) {
        platform::logError() << "[SettingsUserDefaults] cannot write " << settings_.fileName().toStdString();
    }
}

} // namespace oriel::app
