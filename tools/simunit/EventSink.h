#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ORV::sim::detail
{
/** Hands a unit's event lines to whoever listens, each prefixed with the unit's address.

    Threading: the callback is replaced under a mutex and called outside it, on the thread that
    reports the event; a callback replaced while it runs finishes its current line. */
class EventSink
{
public:
    explicit EventSink (std::string unitAddress);

    /** [any] Sets or clears (empty function) the callback. */
    void setCallback (std::function<void (const std::string&)> callback);

    /** [any] Reports one event line. */
    void emit (const std::string& line) const;

private:
    const std::string prefix;
    mutable std::mutex lock;
    std::shared_ptr<const std::function<void (const std::string&)>> callback;

    EventSink (const EventSink&) = delete;
    EventSink& operator= (const EventSink&) = delete;
};
} // namespace ORV::sim::detail
