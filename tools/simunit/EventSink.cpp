/*
 * Prefixes each event line with "[address] " and passes it to a replaceable callback. emit copies
 * the shared callback pointer under the lock and calls it outside the lock, so the callback can be
 * swapped meanwhile while a running call keeps the old function alive.
 */
#include "tools/simunit/EventSink.h"

namespace ORV::sim::detail
{
EventSink::EventSink (std::string unitAddress)
    : prefix ("[" + unitAddress + "] ")
{
}

void EventSink::setCallback (std::function<void (const std::string&)> newCallback)
{
    // An empty function is stored as null, and emit then drops every line.
    auto shared = newCallback ? std::make_shared<const std::function<void (const std::string&)>> (std::move (newCallback))
                              : nullptr;

    const std::lock_guard<std::mutex> guard (lock);
    callback = std::move (shared);
}

void EventSink::emit (const std::string& line) const
{
    std::shared_ptr<const std::function<void (const std::string&)>> current;

    {
        const std::lock_guard<std::mutex> guard (lock);
        current = callback;
    }

    if (current != nullptr)
        (*current) (prefix + line);
}
} // namespace ORV::sim::detail
