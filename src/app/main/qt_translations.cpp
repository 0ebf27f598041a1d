/*
 * Loads Qt's own French translation from the folder where Qt keeps its translations and installs
 * it for the whole application, which owns the translator as its parent.
 */
#include "app/main/qt_translations.hpp"

#include "platform/log_line.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace oriel::app {

bool installQtTranslations(QCoreApplication& application) {
    // The interface is French whatever the system's language: so are Qt's texts.
    auto* translator = new QTranslator(&application);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // With the "_" prefix, QTranslator tries the locale's names in turn, such as qt_fr_FR and then
    // qt_fr.
    if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"),
                          QStringLiteral("_"), folder)) {
        // Deleted at once, so a translator that loaded nothing is not kept for the life of the
        // application.
        delete translator;
        platform::logError() << "[Bridge] no French translations of Qt in " << folder.toStdString()
                             << ": its dialogs speak English";
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace oriel::app
