#pragma once

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

// The whole program as the end-to-end tests run it: on the X server and the session bus of the test
// (which runs under with-x-server and dbus-run-session).
namespace oriel::app::test {

// The sanitised program on a machine whose cores are all busy can take most of a minute to start, and
// seconds to answer; the usual path takes a fraction of this.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(120);
inline constexpr int patienceMs = static_cast<int>(patience.count());

// Runs the event loop until `done` holds or `timeout` has passed; whether it holds.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

// Starts the program with this HOME, away from the machine's system bus (and so from its mDNS daemon),
// with `display` as its X display when one is given.
std::unique_ptr<QProcess> launchBridge(const std::filesystem::path& home, const QString& display = {});

// Ends the program as a logout does, and waits for it; its exit code, or -1.
int terminate(QProcess& program);

} // namespace oriel::app::test
