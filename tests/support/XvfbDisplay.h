#pragma once

#include <string>
#include <sys/types.h>

namespace ORV::test
{
/** A private virtual X server for tests that put windows on a screen. It picks a free display
    number itself (Xvfb -displayfd), listens on no TCP port, and is stopped with its owner; it
    also ends with the test program when that ends without its owner's destructor (an abort). */
class XvfbDisplay
{
public:
    /** Starts the server with one screen of the given size ("WIDTHxHEIGHTxDEPTH") and, when dpi
        is above 0, that resolution (the framework scales windows by it; without it the server's
        default applies), and waits up to 10 s for it; isRunning() tells whether it came up. */
    explicit XvfbDisplay (const std::string& screenSize = "3200x1800x24", int dpi = 0);
    ~XvfbDisplay();

    XvfbDisplay (const XvfbDisplay&) = delete;
    XvfbDisplay& operator= (const XvfbDisplay&) = delete;

    bool isRunning() const noexcept { return ! displayName.empty(); }

    /** The display name, e.g. ":3". */
    const std::string& name() const noexcept { return displayName; }

    /** The process-wide server, started on first use and set as DISPLAY; null when the machine
        has no Xvfb or it does not start. */
    static XvfbDisplay* shared();

private:
    /** Starts one server; false when trying again is pointless (it could not be started, or it
        did not come up in time). */
    bool start (const std::string& screenSize, int dpi);

    pid_t pid = -1;
    std::string displayName;
};
} // namespace ORV::test
