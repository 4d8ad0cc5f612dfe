#include "core/SafeXml.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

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

TEST (SafeXml, RefusesNamesTheElementTypeCannotTake)
{
    EXPECT_NE (ORV::parseUntrustedXml ("<R a.b-c:d_e1=\"1\" f='<1x y=\"z\">'><_C/></R>"), nullptr);

    // The framework's reader takes each of these names; its element type must not be given them.
    for (const auto* text : { "<R 1a=\"x\"/>", "<R a=\"1\"-b=\"2\"/>", "<R><.C/></R>", "< 9R/>", "<R \xc2\xaa=\"x\"/>", "<R\xc3\xa9/>", "<R><d\"<1x=\"\"/></R>", "<R <!-- --> 1b=\"\"/>", "<R><C><!x <1y/> ></C></R>",
                              // The reader skips the declaration whole, a comment-like text in it too.
                              "<?xml ver<!--sion=\"1.0\"?><0/>",
                              "<?xml <R a=\"?><1R/>",
                              // After a comment that never ends the reader goes on reading the tag,
                              // without skipping quoted values.
                              "< <!--1R/>",
                              "<R <!--a=\"1b=\" />",
                              // The reader skips a closing tag up to its ">", a comment start too.
                              "<R><C></C <!-- ><.D/></R>" })
        EXPECT_EQ (ORV::parseUntrustedXml (juce::String::fromUTF8 (text)), nullptr) << text;
}

TEST (SafeXml, RefusesProcessingInstructionsAfterTheDeclaration)
{
    EXPECT_NE (ORV::parseUntrustedXml ("<?xml version=\"1.0\"?>\n<R a=\"?\">?</R>"), nullptr);

    // The framework's reader would loop for ever on the first two.
    for (const auto* text : { "<R>x<?n?>y</R>", "<?x?><C E=\"\"O=\"\"><d\"<?n?>/", "<?xml version=\"1.0\"?><?app x?><R/>", "<R <?x?> a=\"\"/>", "<?xml version=\"1.0\"<R/>" })
        EXPECT_EQ (ORV::parseUntrustedXml (text), nullptr) << text;
}

TEST (SafeXml, RefusesEntitiesTheReaderWouldRunPastTheEndOf)
{
    const auto ok = ORV::parseUntrustedXml ("<R a=\"&amp;&QUOT;&apos;&lt;&gt;&#65;&#x42;\">&#x1F600;&#12;</R>");
    ASSERT_NE (ok, nullptr);
    EXPECT_EQ (ok->getStringAttribute ("a"), "&\"'<>AB");

    // The framework's reader walks past the end of the text on the first ones.
    for (const auto* text : { "<R a=\"x&#x", "<R a=\"1\">&#", "<R a=\"&#x;\"/>", "<R a=\"&#x123456789;\"/>", "<R a=\"&#1234567890123;\"/>", "<R>&am</R>", "<R>a & b</R>", "<R a=\"&nbsp;\"/>" })
        EXPECT_EQ (ORV::parseUntrustedXml (text), nullptr) << text;
}

TEST (SafeXml, NumberTextsWithLongExponentsAreUnreadable)
{
    for (const auto* text : { "127.5", "1e-05", "1E999999999", "-3e+123456789", "x", "" })
        EXPECT_TRUE (ORV::isReadableNumberText (text)) << text;

    for (const auto* text : { "1e99999999999", "2E-1234567890", "0.5e+0000000000" })
        EXPECT_FALSE (ORV::isReadableNumberText (text)) << text;
}

/** The framework's binary block around the bytes of a text. */
juce::MemoryBlock binaryBlock (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size() + 1));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

TEST (SafeXml, BinaryBlockTextMustBeUtf8)
{
    const auto utf8 = binaryBlock ("<R a=\"\xc3\xa9\"/>");
    const auto good = ORV::xmlFromBinaryBlock (utf8.getData(), static_cast<int> (utf8.getSize()));
    ASSERT_NE (good, nullptr);
    EXPECT_EQ (good->getStringAttribute ("a"), juce::String::fromUTF8 ("\xc3\xa9"));

    // A damaged block: a lone Latin-1 byte, and a sequence cut short by the zero byte.
    for (const auto& text : { std::string ("<R a=\"\xe9\"/>"), std::string ("<R a=\"x\"/>\xe2\x80") })
    {
        const auto block = binaryBlock (text);
        EXPECT_EQ (ORV::xmlFromBinaryBlock (block.getData(), static_cast<int> (block.getSize())), nullptr);
    }
}

TEST (SafeXml, FilesAreReadWholeUpToTheLimitAndRefusedPastIt)
{
    const juce::TemporaryFile temporary;
    const auto file = temporary.getFile();

    // Sizes on both sides of the limit, for limits below and above the reader's first buffer.
    for (const size_t limit : { size_t { 64 }, size_t { 5000 }, size_t { 70000 } })
    {
        for (const auto size : { limit - 1, limit, limit + 1 })
        {
            const auto padding = std::string (size - std::string ("<R></R>").size(), ' ');
            ASSERT_TRUE (file.replaceWithText ("<R>" + padding + "</R>"));
            ASSERT_EQ (static_cast<size_t> (file.getSize()), size);

            const auto xml = ORV::readUntrustedXmlFile (file, { limit, 64 });
            EXPECT_EQ (xml != nullptr, size <= limit) << "limit " << limit << ", size " << size;
        }
    }

    // A file that holds more than its size said when it was opened (here one that always says 0):
    // the reader goes on to its end, and stops one byte past the limit.
    char oldName[16] = {};
    ASSERT_EQ (::prctl (PR_GET_NAME, oldName), 0);
    ASSERT_EQ (::prctl (PR_SET_NAME, "<R a='grown'/>"), 0);
    const juce::File ownName ("/proc/thread-self/comm");
    const auto grown = ORV::readUntrustedXmlFile (ownName, { 64, 64 });
    const auto refused = ORV::readUntrustedXmlFile (ownName, { 8, 64 });
    ::prctl (PR_SET_NAME, oldName);

    ASSERT_EQ (ownName.getSize(), 0);
    ASSERT_NE (grown, nullptr);
    EXPECT_EQ (grown->getStringAttribute ("a"), "grown");
    EXPECT_EQ (refused, nullptr);
}
} // namespace
