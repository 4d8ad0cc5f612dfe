#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ORV
{
/** Bounds of a unit's text handed to the JSON parser. The unit's own texts are a few hundred
    bytes, three brackets deep. */
struct UnitJsonLimits
{
    size_t maxBytes = 65536; ///< the largest datagram's text fits
    int maxDepth = 16; ///< brackets and braces open at one time
};

/** Reading the unit's state texts, which come from the network: an object with the member
    "knobs" (one array per control: item 0 the value, item 4 the hardware-override flag) and an
    object with the member "comp" (the gain reduction).

    The framework's JSON parser recurses once per nested bracket without a limit and reads the
    digits of a number into a fixed-size integer without checking for overflow, so a text is
    scanned before it reaches the parser: it must be small, shallow and free of digit runs that
    would overflow. Anything else counts as a text that does not parse.

    Threading: stateless; every function may be called from any thread.
*/
class UnitJson
{
public:
    using Limits = UnitJsonLimits;

    /** [any] Whether the framework's parser can be given the text safely: at most maxBytes of
        UTF-8, at most maxDepth brackets and braces open at once, no integer part longer than
        18 digits, no exponent longer than 9 digits, no minus sign before anything but a digit
        (the parser reads the next character as a digit without looking) and no empty text where
        a member name may stand (the parser makes a name into an identifier, which must not be
        empty). Quoted texts are skipped as the parser reads
        them ("..." and '...', with backslash escapes). */
    static bool isSafeToParse (const juce::String& text, Limits limits = {});

    /** [any] The text as a JSON object, or a void var when it is not safe to parse, does not
        parse, or is not an object. */
    static juce::var parseObject (const juce::String& text, Limits limits = {});

    /** What one element of "knobs" reports. */
    struct Element
    {
        /** Item 0 when it is a finite JSON number, rounded to float; otherwise nothing. */
        std::optional<float> value;

        /** Item 4 when it is a JSON bool, or a number (true when not 0); otherwise nothing:
            an element with fewer than five items reports no flag. */
        std::optional<bool> hardwareOverride;
    };

    /** [any] Reads one element of "knobs" without reading past its end; nothing when the element
        is not an array. */
    static std::optional<Element> readElement (const juce::var& element);

    /** [any] The member "comp" of the object when it is a JSON integer in the 32-bit range (not a
        number with a fraction or an exponent, not a text, not a bool); otherwise nothing. */
    static std::optional<int> readComp (const juce::var& object);

    /** [any] Whether the value is a JSON number (int, 64-bit int or double). */
    static bool isNumber (const juce::var& value) noexcept;
};
} // namespace ORV
