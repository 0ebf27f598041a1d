#pragma once

class QCoreApplication;

namespace oriel::app {

// Has Qt's own texts (the folder chooser, the standard buttons) speak French like the rest of the
// interface, from the Qt translations the system installed. Without them, says so once and leaves
// those texts in English; whether they were found.
bool installQtTranslations(QCoreApplication& application);

} // namespace oriel::app
