// Options of the simulated-unit program.

#include "tools/simunit/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
using namespace ORV::sim;

// Each case pairs the text of the port variable, with a null pointer standing for an unset
// variable, with the port the reading must give back.
struct PortVariableCase
{
    const char* text;
    int port;
};

// A null text is printed as "unset" because streaming a null char pointer is undefined. Other
// texts are quoted, so the empty and space-padded cases stay distinguishable in failure messages.
void PrintTo (const PortVariableCase& c, std::ostream* out) { *out << (c.text == nullptr ? "unset" : ::testing::PrintToString (std::string (c.text))); }

class HttpPortVariable : public ::testing::TestWithParam<PortVariableCase>
{
};

TEST_P (HttpPortVariable, IsReadAsThePlugInReadsIt)
{
    EXPECT_EQ (httpPortFromVariable (GetParam().text), GetParam().port);
}

// Out-of-range, zero, negative, empty, non-numeric and overflowing texts all fall back to 80. A
// leading number is taken and what follows is ignored ("123abc" gives 123), and leading spaces and
// a plus sign are accepted ("  +81" gives 81).
INSTANTIATE_TEST_SUITE_P (Texts, HttpPortVariable, ::testing::Values (PortVariableCase { nullptr, 80 }, PortVariableCase { "8080", 8080 }, PortVariableCase { "65535", 65535 }, PortVariableCase { "65536", 80 }, PortVariableCase { "0", 80 }, PortVariableCase { "-5", 80 }, PortVariableCase { "", 80 }, PortVariableCase { "abc", 80 }, PortVariableCase { "123abc", 123 }, PortVariableCase { "  +81", 81 }, PortVariableCase { "99999999999999999999", 80 }));

TEST (CommandLine, DefaultsTakeTheVariablesPort)
{
    std::string error;
    // An empty argument list with the variable text "8081": only the HTTP port comes from the
    // variable, and every other field shows its default.
    const auto options = parseCommandLine ({}, "8081", error);
    ASSERT_TRUE (options.has_value()) << error;
    EXPECT_EQ (options->unit.httpPort, 8081);
    EXPECT_EQ (options->unit.address, "127.0.0.2");
    EXPECT_EQ (options->units, 1);
    EXPECT_FALSE (options->unit.answerDiscovery);
    EXPECT_EQ (options->unit.announceIntervalMs, 1000) << "units announce themselves unless told not to";
    EXPECT_EQ (options->unit.announceTarget, "");
}

TEST (CommandLine, EveryOptionLandsInTheConfiguration)
{
    std::string error;
    // Each option appears once. "--http-port 0" is accepted here even though the variable rejects
    // 0, and "--announce 0" overrides the default interval of 1000.
    const auto options = parseCommandLine ({ "--address", "10.77.0.2", "--serial", "ABC0000009", "--type", "KOMP", "--http-port", "0", "--stream-port", "50010", "--interval", "25", "--discovery", "--units", "3", "--announce", "0", "--announce-to", "10.77.0.255" },
                                           "8081",
                                           error);
    ASSERT_TRUE (options.has_value()) << error;
    EXPECT_EQ (options->unit.address, "10.77.0.2");
    EXPECT_EQ (options->unit.serial, "ABC0000009");
    EXPECT_EQ (options->unit.deviceType, "KOMP");
    EXPECT_EQ (options->unit.httpPort, 0);
    EXPECT_EQ (options->unit.streamPort, 50010);
    EXPECT_EQ (options->unit.streamIntervalMs, 25);
    EXPECT_TRUE (options->unit.answerDiscovery);
    EXPECT_EQ (options->units, 3);
    EXPECT_EQ (options->unit.announceIntervalMs, 0);
    EXPECT_EQ (options->unit.announceTarget, "10.77.0.255");

    const auto configs = unitConfigs (*options, error);
    ASSERT_TRUE (configs.has_value()) << error;
    ASSERT_EQ (configs->size(), 3u);
    EXPECT_EQ ((*configs)[1].address, "10.77.0.3");
    EXPECT_EQ ((*configs)[2].address, "10.77.0.4");
    EXPECT_EQ ((*configs)[0].serial, "ABC0000009");
    EXPECT_EQ ((*configs)[1].serial, "ABC0000010");
    EXPECT_EQ ((*configs)[2].serial, "ABC0000011");
}

class BadArguments : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P (BadArguments, AreRefusedWithAReason)
{
    std::string error;
    // A null variable text is passed, so these cases judge only the arguments. Each must fail and
    // leave a reason in error.
    EXPECT_FALSE (parseCommandLine (GetParam(), nullptr, error).has_value());
    EXPECT_FALSE (error.empty());
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    BadArguments,
    ::testing::Values (std::vector<std::string> { "--address" }, std::vector<std::string> { "--address", "1.2.3" }, std::vector<std::string> { "--http-port", "65536" }, std::vector<std::string> { "--http-port", "-1" }, std::vector<std::string> { "--interval", "0" }, std::vector<std::string> { "--units", "0" }, std::vector<std::string> { "--units", "12x" }, std::vector<std::string> { "--serial", "" }, std::vector<std::string> { "--serial", "A\"B" }, std::vector<std::string> { "--bogus", "1" }, std::vector<std::string> { "--announce", "-1" }, std::vector<std::string> { "--announce-to", "somewhere" }, std::vector<std::string> { "stray" }));

TEST (CommandLine, AddressesMustNotRunPastTheLastOne)
{
    std::string error;
    auto options = parseCommandLine ({ "--address", "255.255.255.254", "--units", "2" }, nullptr, error);
    ASSERT_TRUE (options.has_value());
    EXPECT_TRUE (unitConfigs (*options, error).has_value());

    // The count is set on the parsed options directly, so the overflow past the last address is
    // caught by unitConfigs itself.
    options->units = 3;
    EXPECT_FALSE (unitConfigs (*options, error).has_value());
    EXPECT_FALSE (error.empty());
}

struct SerialCase
{
    const char* serial;
    int index;
    const char* numbered;
};

void PrintTo (const SerialCase& c, std::ostream* out) { *out << c.serial << " + " << c.index; }

class NumberedSerials : public ::testing::TestWithParam<SerialCase>
{
};

TEST_P (NumberedSerials, CountUpKeepingTheWidth)
{
    EXPECT_EQ (numberedSerial (GetParam().serial, GetParam().index), GetParam().numbered);
}

// Index 0 keeps the serial. A carry rolls into the zeros ("0000099" + 1 gives "0000100"), and
// all-nines digits wrap to zeros at the same width. A serial without digits has its last three
// characters replaced by the number ("ABCDEFGHIJ" + 5 gives "ABCDEFG005"). A twenty-digit serial
// still counts up by one, and an empty serial stays empty.
INSTANTIATE_TEST_SUITE_P (Serials, NumberedSerials, ::testing::Values (SerialCase { "VLM0000001", 0, "VLM0000001" }, SerialCase { "VLM0000001", 1, "VLM0000002" }, SerialCase { "VLM0000099", 1, "VLM0000100" }, SerialCase { "VLM9999999", 1, "VLM0000000" }, SerialCase { "ABCDEFGHIJ", 5, "ABCDEFG005" }, SerialCase { "12345678901234567890", 1, "12345678901234567891" }, SerialCase { "", 3, "" }));
} // namespace
