#pragma once

#include <initializer_list>

namespace oriel::app::test {

// Moves the process into a network namespace of its own with only the loopback interface up, so that
// nothing a test sends leaves the machine and the test may add interfaces and addresses. Call first
// thing in main, before any thread starts; false, back in the namespace it started in, when the system
// refuses (not root) or the loopback cannot come up.
bool enterOwnNetwork();

// Whether enterOwnNetwork succeeded.
bool hasOwnNetwork();

// Runs `ip` with these arguments in the process's namespace; whether it succeeded.
bool ip(std::initializer_list<const char*> arguments);

// Adds the link "oriel0", left down: a dummy interface where the kernel has the driver, else a bridge.
bool addLink();

} // namespace oriel::app::test
