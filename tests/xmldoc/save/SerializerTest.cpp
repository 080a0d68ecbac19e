// The serialiser: how a save writes what changed. A start tag is written anew around the
// attributes it kept, a new attribute takes its tag's quote or the file's and its place, a value
// the attribute already reads as changes no byte, text goes in the file's encoding, and new and
// emptied elements take the form the file's empty elements mostly have.
#include "CaseName.h"
#include "LayoutCase.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using namespace testsupport;

namespace {

class Serializer : public testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(Serializer, AChangeTouchesOnlyWhatChanged) {
    ExpectChangeTouchesOnlyWhatChanged(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Serializer,
    testing::Values(
        LayoutCase{"attributesOnSeveralLines", "<r>\n  <a\n    x=\"1\"\n    y=\"2\"/>\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("z", "3"); },
                   "<r>\n  <a\n    x=\"1\"\n    y=\"2\"\n    z=\"3\"/>\n</r>"},
        LayoutCase{"singleQuotes", "<r><a x = '1'  y='2' /></r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("y", "it's \"so\""); },
                   "<r><a x = '1'  y='it&apos;s \"so\"' /></r>"},
        LayoutCase{"theSameValueAgain", "<r><a x = 'v&#32;&amp;' /></r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("x", "v &"); },
                   "<r><a x = 'v&#32;&amp;' /></r>"},
        LayoutCase{"characterReferences", "<r><a x=\"&#65;&lt;\">&#66;&amp;&gt;</a></r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("n", "<&>"); },
                   "<r><a x=\"&#65;&lt;\" n=\"&lt;&amp;&gt;\">&#66;&amp;&gt;</a></r>"},
        LayoutCase{"latin1",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n <a n=\"\xE9\"/>\n</r>\n",
                   [](TXMLDocument& doc) {
                       doc.DocumentElement().AddChild("c").SetAttribute("v",
                                                                        "\xC3\xA9\xE2\x82\xAC");
                   },
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n <a n=\"\xE9\"/>\n <c "
                   "v=\"\xE9&#8364;\"/>\n</r>\n"},
        LayoutCase{"declarationAmongAttributes", "<r a=\"1\" xmlns:p=\"urn:p\"\tb=\"2\"/>",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("b", "3"); },
                   "<r a=\"1\" xmlns:p=\"urn:p\"\tb=\"3\"/>"},
        LayoutCase{"textOnlyContentStartingWithALineEnd", "<r >\r\n\"a\"></r >",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("k", "v"); },
                   "<r k=\"v\" >\r\n\"a\"></r >"},
        LayoutCase{"emptyValuesInAnotherEncoding",
                   "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r><s a=''>\xE9</s></r>",
                   [](TXMLDocument& doc) { Child(doc, "s").SetAttribute("b", "\xC3\xA9"); },
                   "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r><s a='' b='\xE9'>\xE9</s></r>"},
        // New attributes take the quote of the tag's last attribute; in a tag without, the one
        // the file's attributes mostly take, double quotes on a tie. The chosen quote is escaped.
        LayoutCase{"newAttributeTakesTheTagsQuote", "<r>\n  <a x='1' y=\"2\" z='3'/>\n</r>\n",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("w", "it's \"4\""); },
                   "<r>\n  <a x='1' y=\"2\" z='3' w='it&apos;s \"4\"'/>\n</r>\n"},
        LayoutCase{
            "newElementTakesTheFilesQuote", "<r>\n  <a x='1' y='2'/>\n  <b z=\"3\"/>\n</r>\n",
            [](TXMLDocument& doc) {
                Child(doc, "a").SetAttribute("z", "3");
                WriteNV1(doc);
                Child(doc, "n").SetAttribute("w", "'");
            },
            "<r>\n  <a x='1' y='2' z='3'/>\n  <b z=\"3\"/>\n  <n v='1' w='&apos;'/>\n</r>\n"},
        LayoutCase{"quoteOnATie", "<r a='1'>\n  <b c=\"2\"/>\n  <d/>\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "d").SetAttribute("e", "\""); },
                   "<r a='1'>\n  <b c=\"2\"/>\n  <d e=\"&quot;\"/>\n</r>"},
        // New and emptied elements are written as the file's empty elements mostly are; "<x/>"
        // on a tie or where there are none.
        LayoutCase{"emptyElementsWithASpace", "<root>\n  <a x=\"1\" />\n  <b />\n</root>\n",
                   WriteNV1, "<root>\n  <a x=\"1\" />\n  <b />\n  <n v=\"1\" />\n</root>\n"},
        LayoutCase{
            "emptyElementsWithEndTags",
            "<root>\n  <a x=\"1\"></a>\n  <b/>\n  <c></c>\n  <s k=\"1\">words</s>\n</root>\n",
            [](TXMLDocument& doc) {
                WriteNV1(doc);
                Child(doc, "s").ChildNodes().Clear();
            },
            "<root>\n  <a x=\"1\"></a>\n  <b/>\n  <c></c>\n  <s k=\"1\"></s>\n  <n "
            "v=\"1\"></n>\n</root>\n"},
        LayoutCase{"emptiedElementWithASpace",
                   "<root>\n  <a />\n  <s k=\"1\">words</s>\n  <t>\n    <b />\n  </t>\n</root>\n",
                   [](TXMLDocument& doc) {
                       Child(doc, "s").ChildNodes().Clear();
                       Child(doc, "t").ChildNodes().Clear();
                       Child(doc, "t").SetAttribute("k", "2");
                   },
                   "<root>\n  <a />\n  <s k=\"1\" />\n  <t k=\"2\" />\n</root>\n"},
        LayoutCase{"emptyElementsOnATie", "<root><a/><b /><c></c></root>", WriteNV1,
                   "<root><a/><b /><c></c><n v=\"1\"/></root>"},
        LayoutCase{"theValueAnEntityGivesAgain",
                   "<!DOCTYPE c [<!ENTITY co \"Example &#38;amp; Co\">]>\n<c>\n  <item "
                   "owner=\"&co;\"/>\n</c>\n",
                   [](TXMLDocument& doc) { WriteAttribute(doc, "item", "owner", "Example & Co"); },
                   "<!DOCTYPE c [<!ENTITY co \"Example &#38;amp; Co\">]>\n<c>\n  <item "
                   "owner=\"&co;\"/>\n</c>\n"}),
    testsupport::CaseName());
