#include "app/main/qt_translations.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

class QtTranslations : public testing::Test {
protected:
    // The other tests of this program read Qt's texts as they come.
    void TearDown() override {
        for (auto* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

// The folder chooser, Qt's own dialog, speaks French beside the French interface.
TEST_F(QtTranslations, QtsOwnFolderChooserSpeaksFrench) {
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));
    QFileDialog chooser(nullptr, QString(), QDir::tempPath());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    QStringList labels;
    for (const auto* label : chooser.findChildren<QLabel*>()) {
        labels << label->text();
    }
    QStringList buttons;
    for (const auto* button : chooser.findChildren<QPushButton*>()) {
        buttons << button->text();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Voir dans :"))) << labels.join(" | ").toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Annuler"))) << buttons.join(" | ").toStdString();
}

} // namespace
} // namespace oriel::app
