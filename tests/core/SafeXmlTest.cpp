#include "core/SafeXml.h"

#include <gtest/gtest.h>

namespace
{
TEST (SafeXml, AcceptsOrdinaryDocumentsWithTrickyAttributes)
{
    const auto ok = ORV::parseUntrustedXml ("<?xml version=\"1.0\"?><!-- <a><a> --><R a=\"x > y / z\"><C/><C><![CDATA[<<<]]></C></R>");
    ASSERT_NE (ok, nullptr);
    EXPECT_EQ (ok->getNumChildElements(), 2);
    EXPECT_EQ (ok->getStringAttribute ("a"), "x > y / z");
}

TEST (SafeXml, RefusesDeepNestingEntitiesAndOversizedText)
{
    juce::String deep;
    for (int i = 0; i < 65; ++i)
        deep << "<a>";
    for (int i = 0; i < 65; ++i)
        deep << "</a>";
    EXPECT_EQ (ORV::parseUntrustedXml (deep), nullptr);

    juce::String shallow;
    for (int i = 0; i < 200; ++i)
        shallow << "<a/>";
    EXPECT_NE (ORV::parseUntrustedXml ("<r>" + shallow + "</r>"), nullptr);

    EXPECT_EQ (ORV::parseUntrustedXml ("<!DOCTYPE r SYSTEM \"/etc/passwd\"><r/>"), nullptr);
    EXPECT_EQ (ORV::parseUntrustedXml ("<r/>", { 3, 64 }), nullptr);
}
} // namespace
