#pragma once

// A unit switched off, as the network sees it: its address answers nothing, so connections to it
// time out instead of being refused. Only inside the test network namespace (10.77.0.0/16).

#include <juce_core/juce_core.h>

namespace ORV::test
{
/** Takes an address of the test network off its interface for as long as the object lives, then
    puts it back as it was. Meanwhile a connection to the address waits for an answer that never
    comes (no host claims it on the link), as with a unit that has been switched off; a unit that
    ran on the address must be stopped first, and may start again once the address is back.

    Threading: [any], but not two outages of the same address at once. */
class AddressOutage
{
public:
    /** [any] Takes the address off its interface; isActive() tells whether that worked and
        failure() why not. Refuses any address outside 10.77.0.0/16. */
    explicit AddressOutage (const juce::String& address);

    /** [any] Puts the address back on its interface. */
    ~AddressOutage();

    /** [any] Whether the address is off its interface now. */
    bool isActive() const noexcept { return active; }

    /** [any] Why the address could not be taken off. */
    const juce::String& failure() const noexcept { return error; }

private:
    juce::String address, interfaceName, prefixLength, broadcast, error;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (AddressOutage)
};
} // namespace ORV::test
