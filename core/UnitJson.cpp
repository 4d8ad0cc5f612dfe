#include "core/UnitJson.h"

#include <cmath>
#include <limits>

namespace ORV
{
namespace
{
// The parser reads an integer part into a 64-bit integer digit by digit (19 digits may already
// overflow) and an exponent into an int (10 significant digits may overflow); the digits after a
// decimal point are read with a bounded count of significant figures.
constexpr int maxIntegerDigits = 18;
constexpr int maxExponentDigits = 9;

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

/** Whether the next character after ASCII blanks is a digit. */
bool isDigitAfterBlanks (const char* p, const char* end) noexcept
{
    while (p < end && (*p == ' ' || (*p >= 9 && *p <= 13)))
        ++p;

    return p < end && isDigit (*p);
}

/** The longest digit run allowed at p, judged by the characters before it. */
int digitLimitAt (const char* begin, const char* p) noexcept
{
    if (p == begin)
        return maxIntegerDigits;

    const auto before = p[-1];

    if (before == '.')
        return std::numeric_limits<int>::max();

    if (before == 'e' || before == 'E')
        return maxExponentDigits;

    if ((before == '+' || before == '-') && p - begin >= 2 && (p[-2] == 'e' || p[-2] == 'E'))
        return maxExponentDigits;

    return maxIntegerDigits;
}
} // namespace

bool UnitJson::isSafeToParse (const juce::String& text, Limits limits)
{
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes > limits.maxBytes)
        return false;

    const char* const begin = text.toRawUTF8();
    const char* const end = begin + numBytes;
    int depth = 0;
    char quote = 0;
    const char* quoteStart = nullptr;
    bool quoteMayBeAName = false;
    char lastToken = 0; // the last character outside texts that is not a blank
    int run = 0;
    int runLimit = 0;

    // Multi-byte UTF-8 sequences hold no ASCII bytes, so a byte walk sees the parser's tokens.
    for (const char* p = begin; p < end; ++p)
    {
        const char c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p; // the escaped character cannot end the text
            }
            else if (c == quote)
            {
                quote = 0;

                // The parser makes the text after "{" or "," of an object into a member name, an
                // identifier, which must not be empty. Arrays are not told apart: the unit's
                // texts hold no empty texts at all.
                if (c == '"' && p == quoteStart + 1 && quoteMayBeAName)
                    return false;
            }

            continue;
        }

        if (isDigit (c))
        {
            if (run == 0)
                runLimit = digitLimitAt (begin, p);

            if (++run > runLimit)
                return false;

            lastToken = c;
            continue;
        }

        run = 0;

        // The parser takes the character after a minus sign (and blanks) as the first digit of a
        // number without looking: "-x" would be read as a number made of a letter.
        if (c == '-' && ! (p > begin && (p[-1] == 'e' || p[-1] == 'E')) && ! isDigitAfterBlanks (p + 1, end))
            return false;

        if (c == '"' || c == '\'')
        {
            quote = c;
            quoteStart = p;
            quoteMayBeAName = lastToken == '{' || lastToken == ',';
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limits.maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            depth = juce::jmax (0, depth - 1);
        }

        // Characters beyond ASCII may be blanks to the parser.
        if (static_cast<unsigned char> (c) < 0x80 && c != ' ' && (c < 9 || c > 13))
            lastToken = c;
    }

    return true;
}

juce::var UnitJson::parseObject (const juce::String& text, Limits limits)
{
    if (text.isEmpty() || ! isSafeToParse (text, limits))
        return {};

    juce::var result;

    // Arrays count as objects to the framework's var: ask for the object itself.
    if (juce::JSON::parse (text, result).failed() || result.getDynamicObject() == nullptr)
        return {};

    return result;
}

bool UnitJson::isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

std::optional<UnitJson::Element> UnitJson::readElement (const juce::var& element)
{
    const auto* items = element.getArray();

    if (items == nullptr)
        return std::nullopt;

    Element result;

    if (items->size() >= 1)
    {
        const auto& first = items->getReference (0);

        if (isNumber (first))
        {
            // A number beyond the float range keeps its sign; the parameters clamp it anyway.
            const auto wide = static_cast<double> (first);
            constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

            if (std::isfinite (wide))
                result.value = static_cast<float> (juce::jlimit (-largest, largest, wide));
        }
    }

    if (items->size() >= 5)
    {
        const auto& flag = items->getReference (4);

        if (flag.isBool())
            result.hardwareOverride = static_cast<bool> (flag);
        else if (isNumber (flag))
            result.hardwareOverride = static_cast<double> (flag) != 0.0;
    }

    return result;
}

std::optional<int> UnitJson::readComp (const juce::var& object)
{
    auto* members = object.getDynamicObject();

    if (members == nullptr || ! members->hasProperty ("comp"))
        return std::nullopt;

    const auto comp = members->getProperty ("comp");

    if (comp.isInt())
        return static_cast<int> (comp);

    if (comp.isInt64())
    {
        const auto wide = static_cast<juce::int64> (comp);

        if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max())
            return static_cast<int> (wide);
    }

    return std::nullopt;
}
} // namespace ORV
