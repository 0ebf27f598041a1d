#pragma once

#include "app/controller/clipboard.hpp"

namespace oriel::app {

// The clipboard of the Qt GUI application (QClipboard); needs a QGuiApplication.
class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

} // namespace oriel::app
