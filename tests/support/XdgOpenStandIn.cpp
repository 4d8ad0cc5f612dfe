#include "tests/support/XdgOpenStandIn.h"

#include "tests/support/TestEnvironment.h"

#include <cstdlib>

namespace ORV::test
{
namespace
{
juce::File binFolder (const juce::File& root) { return root.getChildFile ("bin"); }
juce::File recordFolder (const juce::File& root) { return root.getChildFile ("calls"); }
} // namespace

XdgOpenStandIn::XdgOpenStandIn()
    : savedPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
{
    // createDirectory also makes the root folder, which the TemporaryFile only names.
    const auto root = folder.getFile();
    binFolder (root).createDirectory();
    recordFolder (root).createDirectory();

    // Each call writes its argument count and then every argument followed by a zero byte, into
    // a file of its own that appears whole (written aside, then renamed).
    const auto script = binFolder (root).getChildFile ("xdg-open");
    juce::String text;
    // $$ is the shell's process id, so calls running at the same time write different files. The
    // folder path is placed inside single quotes, so it must not contain one.
    text << "#!/bin/sh\n"
         << "out='" << recordFolder (root).getFullPathName() << "/call.'$$\n"
         << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.part\"\n"
         << "mv \"$out.part\" \"$out\"\n";
    // Written as plain bytes with "\n" line ends and no header bytes, so the "#!" line is the
    // first thing in the file.
    script.replaceWithText (text, false, false, "\n");
    script.setExecutePermission (true);

    // Being first on PATH, this script wins over any system xdg-open, and programs started from
    // here inherit it.
    setenv ("PATH", (binFolder (root).getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
}

XdgOpenStandIn::~XdgOpenStandIn()
{
    setenv ("PATH", savedPath.toRawUTF8(), 1);
    folder.getFile().deleteRecursively();
}

std::vector<juce::StringArray> XdgOpenStandIn::calls() const
{
    std::vector<juce::StringArray> result;

    for (const auto& entry : juce::RangedDirectoryIterator (recordFolder (folder.getFile()), false, "call.*", juce::File::findFiles))
    {
        // A record still being written ends in ".part" (for example "call.123.part"), so it is
        // skipped until the rename.
        if (entry.getFile().getFileExtension() == ".part")
            continue;

        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);

        const auto* data = static_cast<const char*> (bytes.getData());
        const auto* end = data + bytes.getSize();
        // The first line holds the count. With no newline at all, no arguments are parsed and the
        // count check decides.
        const auto* newline = std::find (data, end, '\n');

        juce::StringArray arguments;
        // Each argument ends at its zero byte: "2\nfoo\0bar\0" gives foo and bar. A last argument
        // with no zero runs to the end, and p then passes end, which stops the loop.
        for (auto* p = (newline == end ? end : newline + 1); p < end;)
        {
            const auto* zero = std::find (p, end, '\0');
            arguments.add (juce::String::fromUTF8 (p, static_cast<int> (zero - p)));
            p = zero + 1;
        }

        // The count the script saw must match what it wrote, or the record is not trusted.
        if (juce::String::fromUTF8 (data, static_cast<int> (newline - data)).getIntValue() == arguments.size())
            result.push_back (arguments);
        else
            result.push_back ({ "<record does not match its argument count>" });
    }

    // Records whose count disagrees with the arguments still give one entry, so the number of
    // calls stays right.
    return result;
}

bool XdgOpenStandIn::waitForCalls (size_t count, int timeoutMs) const
{
    // Each check reads the whole folder again. The result is false when timeoutMs runs out first.
    return pumpUntil ([&]
                      { return calls().size() >= count; },
                      timeoutMs);
}
} // namespace ORV::test
