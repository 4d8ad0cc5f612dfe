#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ORV::bench
{
/** A benchmark command: takes its arguments, prints its figures, returns the exit code. It runs on
    the message thread with the framework initialised. */
using Command = std::function<int (const std::vector<std::string>& args)>;

struct Entry
{
    std::string description;
    Command run;
};

inline std::map<std::string, Entry>& commands()
{
    static std::map<std::string, Entry> all;
    return all;
}

/** Registers a command at static-initialisation time: `static ORV::bench::Registration r { "name", "what", fn };` */
struct Registration
{
    Registration (const std::string& name, const std::string& description, Command run)
    {
        commands()[name] = { description, std::move (run) };
    }
};
} // namespace ORV::bench
