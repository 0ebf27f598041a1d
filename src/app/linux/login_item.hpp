#pragma once

namespace oriel::app {

// Starting the application when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;

    // Whether the system waits for the user's approval before it honours the item.
    virtual bool requiresApproval() const = 0;

    // Registers or unregisters the item; throws an exception whose what() describes a failure.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace oriel::app
