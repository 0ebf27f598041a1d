#pragma once

#include "app/controller/url_opener.hpp"

namespace oriel::app {

// QDesktopServices, which hands the address to xdg-open; needs a QGuiApplication.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override;
};

} // namespace oriel::app
