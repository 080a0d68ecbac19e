// Saves keep the file's layout: what did not change is written as it was read, and what did
// change lines up with what stands around it.
#include "CaseName.h"
#include "LoadedDocument.h"

#include <functional>
#include <gtest/gtest.h>

using namespace xmldoc;
using testsupport::LoadedDocument;

namespace {

struct LayoutCase {
    const char* name;
    std::string bytes;
    std::function<void(TXMLDocument&)> change;
    std::string expected;
};

IXMLNode Child(TXMLDocument& doc, const char* name) {
    return doc.DocumentElement().ChildNodes().FindNode(name);
}

void AddChild(TXMLDocument& doc) {
    doc.DocumentElement().AddChild("c").SetAttribute("v", "1");
}

// A copy of the first child of root child from added at the end of root child to.
void CopyFirstChild(TXMLDocument& doc, const char* from, const char* to) {
    Child(doc, to).ChildNodes().Add(Child(doc, from).ChildNodes()[0].CloneNode(true));
}

// A copy of the first attribute of root child s added to root child t.
void CopyFirstAttributeOfSToT(TXMLDocument& doc) {
    Child(doc, "t").AttributeNodes().Add(Child(doc, "s").AttributeNodes()[0].CloneNode(true));
}

// What copying a node does: a new target filled with clones of the source's content.
void CopySIntoNewT(TXMLDocument& doc) {
    const IXMLNode source = Child(doc, "s");
    IXMLNode target = doc.DocumentElement().AddChild("t");
    for (std::size_t i = 0; i < source.ChildNodes().Count(); ++i)
        target.ChildNodes().Add(source.ChildNodes()[i].CloneNode(true));
    for (std::size_t i = 0; i < source.AttributeNodes().Count(); ++i)
        target.AttributeNodes().Add(source.AttributeNodes()[i].CloneNode(true));
}

// What the tester's Copy node does where the target is new: the target added, then filled
// with clones of the source's content and attributes.
void CopyAIntoNewB(TXMLDocument& doc) {
    const IXMLNode source = Child(doc, "A");
    IXMLNode target = doc.DocumentElement().AddChild("b");
    for (std::size_t i = 0; i < source.ChildNodes().Count(); ++i)
        target.ChildNodes().Add(source.ChildNodes()[i].CloneNode(true));
    for (std::size_t i = 0; i < source.AttributeNodes().Count(); ++i)
        target.AttributeNodes().Add(source.AttributeNodes()[i].CloneNode(true));
}

void WriteNV1(TXMLDocument& doc) {
    doc.DocumentElement().AddChild("n").SetAttribute("v", "1");
}

// ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// ASCII text in EBCDIC (code page 037).
std::string Ebcdic(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        switch (c) {
        case '<':
            bytes += '\x4C';
            break;
        case '>':
            bytes += '\x6E';
            break;
        case '?':
            bytes += '\x6F';
            break;
        case '/':
            bytes += '\x61';
            break;
        case '=':
            bytes += '\x7E';
            break;
        case '"':
            bytes += '\x7F';
            break;
        case ' ':
            bytes += '\x40';
            break;
        case '\n':
            bytes += '\x25';
            break;
        case '.':
            bytes += '\x4B';
            break;
        default:
            if (c >= '0' && c <= '9')
                bytes += static_cast<char>(0xF0 + (c - '0'));
            else if (c >= 'a' && c <= 'i')
                bytes += static_cast<char>(0x81 + (c - 'a'));
            else if (c >= 'j' && c <= 'r')
                bytes += static_cast<char>(0x91 + (c - 'j'));
            else if (c >= 's' && c <= 'z')
                bytes += static_cast<char>(0xA2 + (c - 's'));
            else if (c >= 'A' && c <= 'I')
                bytes += static_cast<char>(0xC1 + (c - 'A'));
            else if (c >= 'J' && c <= 'R')
                bytes += static_cast<char>(0xD1 + (c - 'J'));
            else
                bytes += static_cast<char>(0xE2 + (c - 'S'));
        }
    }
    return bytes;
}

class Layout : public testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(Layout, AChangeTouchesOnlyWhatChanged) {
    const LayoutCase& c = GetParam();
    LoadedDocument loaded(c.bytes);
    EXPECT_EQ(loaded.doc.SaveToString(), c.bytes) << "an unchanged document saves as it was read";
    c.change(loaded.doc);
    // The edited document reads as the saved file will: the save changes nothing in it.
    const std::string edited = loaded.doc.CanonicalForm();
    loaded.doc.SaveToFile(loaded.path);
    EXPECT_EQ(testsupport::ReadFile(loaded.path), c.expected);
    LoadedDocument again(c.expected);
    EXPECT_EQ(again.doc.CanonicalForm(), edited);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    testing::Values(
        LayoutCase{"indentedWithSpaces", "<r>\n  <a x=\"1\"/>\n  <b/>\n</r>\n", AddChild,
                   "<r>\n  <a x=\"1\"/>\n  <b/>\n  <c v=\"1\"/>\n</r>\n"},
        LayoutCase{"indentedWithTabs", "<r>\n\t<a/>\n</r>", AddChild,
                   "<r>\n\t<a/>\n\t<c v=\"1\"/>\n</r>"},
        LayoutCase{
            "crlf", "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a/>\r\n</r>\r\n",
            [](TXMLDocument& doc) {
                Child(doc, "a").SetAttribute("v", "1");
                AddChild(doc);
            },
            "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a v=\"1\"/>\r\n  <c v=\"1\"/>\r\n</r>\r\n"},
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
        // The root's children are placed as the parser reads them, among everything else.
        LayoutCase{
            "rootChildrenAmongOtherNodes",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE r [\n"
            "  <!ENTITY e \"<i>E</i>\">\n]>\n<r>\n  text &e; <![CDATA[<x>]]>\n  <!-- in -->\n"
            "  <a k=\"1\"><b>\n    deep</b></a><?p?>\n  <s/>\n  &amp;tail\n</r>\n<!-- after -->\n",
            [](TXMLDocument& doc) { Child(doc, "s").SetAttribute("v", "2"); },
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE r [\n"
            "  <!ENTITY e \"<i>E</i>\">\n]>\n<r>\n  text &e; <![CDATA[<x>]]>\n  <!-- in -->\n"
            "  <a k=\"1\"><b>\n    deep</b></a><?p?>\n  <s v=\"2\"/>\n  &amp;tail\n</r>\n"
            "<!-- after -->\n"},
        LayoutCase{"entityReferences", "<!DOCTYPE r [<!ENTITY e \"E\">]>\n<r a=\"&e;\">&e; &e;</r>",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("b", "1"); },
                   "<!DOCTYPE r [<!ENTITY e \"E\">]>\n<r a=\"&e;\" b=\"1\">&e; &e;</r>"},
        LayoutCase{"commentsBetweenElements", "<r>\n  <!-- one -->\n  <a/>\n  <!-- two -->\n</r>",
                   AddChild, "<r>\n  <!-- one -->\n  <a/>\n  <!-- two -->\n  <c v=\"1\"/>\n</r>"},
        LayoutCase{"internalSubset",
                   "<?xml version='1.0' standalone='yes'?>\n<!DOCTYPE r [\n  <!ATTLIST r d CDATA "
                   "\"x\">\n  <!-- in the DTD -->\n]>\n<r/>\n<?after it?>\n",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("v", "1"); },
                   "<?xml version='1.0' standalone='yes'?>\n<!DOCTYPE r [\n  <!ATTLIST r d CDATA "
                   "\"x\">\n  <!-- in the DTD -->\n]>\n<r v=\"1\"/>\n<?after it?>\n"},
        LayoutCase{"latin1",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n <a n=\"\xE9\"/>\n</r>\n",
                   [](TXMLDocument& doc) {
                       doc.DocumentElement().AddChild("c").SetAttribute("v",
                                                                        "\xC3\xA9\xE2\x82\xAC");
                   },
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n <a n=\"\xE9\"/>\n <c "
                   "v=\"\xE9&#8364;\"/>\n</r>\n"},
        // Its DTD is placed in the decoded text, not in the bytes the parser read.
        LayoutCase{"latin1WithADtd",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE r [<!ENTITY e "
                   "\"\xE9\">]>\n<r>\n <a n=\"&e;\"/>\n <b/>\n</r>\n",
                   [](TXMLDocument& doc) { Child(doc, "b").SetAttribute("x", "1"); },
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE r [<!ENTITY e "
                   "\"\xE9\">]>\n<r>\n <a n=\"&e;\"/>\n <b x=\"1\"/>\n</r>\n"},
        LayoutCase{
            "utf8MarkBeforeAnotherEncoding",
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"\xE9\">\n "
            "<b/>\n</r>\n",
            [](TXMLDocument& doc) { Child(doc, "b").SetAttribute("x", "1"); },
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"\xE9\">\n <b "
            "x=\"1\"/>\n</r>\n"},
        LayoutCase{"bytesAfterTheRootThatAreNoText",
                   "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<r>\n <a/>\n</r>\n\xFF\xFF",
                   AddChild,
                   "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<r>\n <a/>\n <c "
                   "v=\"1\"/>\n</r>\n\xFF\xFF"},
        LayoutCase{
            "ebcdic", Ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>\n<r>\n <a/>\n</r>"),
            AddChild,
            Ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>\n<r>\n <a/>\n <c v=\"1\"/>\n</r>")},
        LayoutCase{"utf16", Utf16("<r>\n <a/>\n</r>"), AddChild,
                   Utf16("<r>\n <a/>\n <c v=\"1\"/>\n</r>")},
        LayoutCase{"mixedContent", "<r><p>Hello <b>you</b> there</p></r>",
                   [](TXMLDocument& doc) {
                       Child(doc, "p").ChildNodes().FindNode("b").SetAttribute("v", "1");
                       AddChild(doc);
                   },
                   "<r><p>Hello <b v=\"1\">you</b> there</p><c v=\"1\"/></r>"},
        LayoutCase{"preservedSpace", "<r xml:space=\"preserve\">\n  <a/>\n</r>", AddChild,
                   "<r xml:space=\"preserve\">\n  <a/>\n<c v=\"1\"/></r>"},
        // Whitespace is content where xml:space="preserve" holds, formatting elsewhere: the
        // document reads as its reload will, and the bytes stay.
        LayoutCase{"preserveWrittenOnIndentedContent", "<r>\r\n  <a>\r\n    <b/>\r\n  </a>\r\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("xml:space", "preserve"); },
                   "<r>\r\n  <a xml:space=\"preserve\">\r\n    <b/>\r\n  </a>\r\n</r>"},
        LayoutCase{"preserveWrittenOnReferencedSpace",
                   "<r>\n  <a>&#10;  <b/>&#x20;&#13;\r</a>\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("xml:space", "preserve"); },
                   "<r>\n  <a xml:space=\"preserve\">&#10;  <b/>&#x20;&#13;\r</a>\n</r>"},
        LayoutCase{"defaultWrittenInPreservedContent",
                   "<r xml:space=\"preserve\">\n  <a> <b/>\t</a>\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "a").SetAttribute("xml:space", "default"); },
                   "<r xml:space=\"preserve\">\n  <a xml:space=\"default\"> <b/>\t</a>\n</r>"},
        LayoutCase{"preserveCleared", "<r>\n <a xml:space=\"preserve\"> <b/> </a>\n</r>",
                   [](TXMLDocument& doc) { Child(doc, "a").AttributeNodes().Clear(); },
                   "<r>\n <a> <b/> </a>\n</r>"},
        LayoutCase{"preservedContentCopied", "<r>\n  <s xml:space=\"preserve\"> <k/> </s>\n</r>\n",
                   CopySIntoNewT,
                   "<r>\n  <s xml:space=\"preserve\"> <k/> </s>\n  <t xml:space=\"preserve\"> "
                   "<k/> </t>\n</r>\n"},
        // Whitespace text appended where it is formatting stays where it stood: before what
        // is appended next, and content again beside text.
        LayoutCase{"spaceThenTextAppended", "<r><s xml:space=\"preserve\"> </s><u>x</u><t/></r>",
                   [](TXMLDocument& doc) {
                       CopyFirstChild(doc, "s", "t");
                       CopyFirstChild(doc, "u", "t");
                   },
                   "<r><s xml:space=\"preserve\"> </s><u>x</u><t> x</t></r>"},
        LayoutCase{"spaceThenElementAdded", "<r><s xml:space=\"preserve\"> </s><t/></r>",
                   [](TXMLDocument& doc) {
                       CopyFirstChild(doc, "s", "t");
                       Child(doc, "t").AddChild("c");
                   },
                   "<r><s xml:space=\"preserve\"> </s><t> <c/></t></r>"},
        LayoutCase{"preservedContentMovedOut",
                   "<r>\n  <s xml:space=\"preserve\"><k> <i/> </k></s>\n  <t/>\n</r>\n",
                   [](TXMLDocument& doc) {
                       Child(doc, "t").ChildNodes().Add(Child(doc, "s").ChildNodes()[0]);
                   },
                   "<r>\n  <s xml:space=\"preserve\"/>\n  <t><k> <i/> </k></t>\n</r>\n"},
        LayoutCase{"declarationAmongAttributes", "<r a=\"1\" xmlns:p=\"urn:p\"\tb=\"2\"/>",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("b", "3"); },
                   "<r a=\"1\" xmlns:p=\"urn:p\"\tb=\"3\"/>"},
        LayoutCase{"copyNode", "<r>\n  <s a=\"1\"  b='2'>\n    <k/>\n  </s>\n</r>\n", CopySIntoNewT,
                   "<r>\n  <s a=\"1\"  b='2'>\n    <k/>\n  </s>\n  <t a=\"1\" b='2'>\n    <k/>\n  "
                   "</t>\n</r>\n"},
        LayoutCase{"copiedAttributeTakesThePrefixInScope",
                   "<r xmlns:p=\"urn:p\"><s p:a='1'/><t xmlns:q=\"urn:p\" xmlns:p=\"urn:o\"/></r>",
                   CopyFirstAttributeOfSToT,
                   "<r xmlns:p=\"urn:p\"><s p:a='1'/><t xmlns:q=\"urn:p\" xmlns:p=\"urn:o\" "
                   "q:a=\"1\"/></r>"},
        LayoutCase{"copyNodeOntoAnExistingTarget",
                   "<r>\n  <s a=\"1\">\n    <k/>\n  </s>\n  <t old=\"x\"><gone/></t>\n</r>\n",
                   [](TXMLDocument& doc) {
                       IXMLNode target = Child(doc, "t");
                       const IXMLNode source = Child(doc, "s");
                       target.ChildNodes().Clear();
                       target.AttributeNodes().Clear();
                       target.ChildNodes().Add(source.ChildNodes()[0].CloneNode(true));
                       target.AttributeNodes().Add(source.AttributeNodes()[0].CloneNode(true));
                   },
                   "<r>\n  <s a=\"1\">\n    <k/>\n  </s>\n  <t a=\"1\">\n    <k/>\n  </t>\n</r>\n"},
        LayoutCase{"textAppendedTakesNoWhitespace", "<r>\n  <s>words</s>\n</r>\n",
                   [](TXMLDocument& doc) {
                       doc.DocumentElement().ChildNodes().Add(
                           Child(doc, "s").ChildNodes()[0].CloneNode(true));
                   },
                   "<r>\n  <s>words</s>words</r>\n"},
        // Spaces that the source's type normalised away read as part of the value elsewhere.
        LayoutCase{"attributeCopiedFromATokenizedOne",
                   "<!DOCTYPE r [<!ATTLIST s k NMTOKENS #IMPLIED>]><r><s k=' x  y '/><t/></r>",
                   CopyFirstAttributeOfSToT,
                   "<!DOCTYPE r [<!ATTLIST s k NMTOKENS #IMPLIED>]><r><s k=' x  y '/><t "
                   "k='x y'/></r>"},
        LayoutCase{"attributeCopiedToATokenizedOne",
                   "<!DOCTYPE r [<!ATTLIST t k NMTOKENS #IMPLIED>]><r><s k=' x  y '/><t/></r>",
                   CopyFirstAttributeOfSToT,
                   "<!DOCTYPE r [<!ATTLIST t k NMTOKENS #IMPLIED>]><r><s k=' x  y '/><t "
                   "k='x y'/></r>"},
        // An element whose content is one text, as most are: each way to reach the text.
        LayoutCase{"textOnlyElementTakesAnAttribute", "<r>\n  <s>a > b</s >\n</r>\n",
                   [](TXMLDocument& doc) { Child(doc, "s").SetAttribute("k", "v"); },
                   "<r>\n  <s k=\"v\">a > b</s >\n</r>\n"},
        LayoutCase{"childAddedAfterTextOnlyContent", "<r><s>words</s></r>",
                   [](TXMLDocument& doc) { Child(doc, "s").AddChild("c"); },
                   "<r><s>words<c/></s></r>"},
        LayoutCase{"elementMovedIntoTextOnlyContent", "<r><s>words</s><t/></r>",
                   [](TXMLDocument& doc) { Child(doc, "s").ChildNodes().Add(Child(doc, "t")); },
                   "<r><s>words<t/></s></r>"},
        LayoutCase{"textOnlyContentCleared", "<r><s a=\"1\">words</s></r>",
                   [](TXMLDocument& doc) { Child(doc, "s").ChildNodes().Clear(); },
                   "<r><s a=\"1\"/></r>"},
        LayoutCase{"textOnlyElementCopiedAndMoved", "<r>\n  <s a=\"1\">words</s>\n  <t/>\n</r>\n",
                   [](TXMLDocument& doc) {
                       IXMLNode s = Child(doc, "s");
                       IXMLNode copy = s.CloneNode(true);
                       copy.SetAttribute("a", "2");
                       doc.DocumentElement().ChildNodes().Add(copy);
                       Child(doc, "t").ChildNodes().Add(s);
                   },
                   "<r>\n  <t>\n  <s a=\"1\">words</s>\n  </t>\n  <s a=\"2\">words</s>\n</r>\n"},
        // Elements of one kind write the same attribute names: an edit of one is its own.
        LayoutCase{"attributesOfOneSiblingChanged", "<r><s a='1' b=\"\"/><s a='1' b=\"\"/></r>",
                   [](TXMLDocument& doc) {
                       IXMLNode first = doc.DocumentElement().ChildNodes()[0];
                       first.SetAttribute("b", "2");
                       first.SetAttribute("c", "3");
                       doc.DocumentElement().ChildNodes()[1].AttributeNodes().Clear();
                   },
                   "<r><s a='1' b=\"2\" c=\"3\"/><s/></r>"},
        LayoutCase{"textOnlyContentStartingWithALineEnd", "<r >\r\n\"a\"></r >",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("k", "v"); },
                   "<r k=\"v\" >\r\n\"a\"></r >"},
        LayoutCase{"emptyValuesInAnotherEncoding",
                   "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r><s a=''>\xE9</s></r>",
                   [](TXMLDocument& doc) { Child(doc, "s").SetAttribute("b", "\xC3\xA9"); },
                   "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r><s a='' b='\xE9'>\xE9</s></r>"},
        LayoutCase{"shallowCopyOfAnElementWithContent",
                   "<r>\n  <x a=\"1\">hello</x>\n  <y>\n    <z/>\n  </y>\n</r>\n",
                   [](TXMLDocument& doc) {
                       doc.DocumentElement().ChildNodes().Add(Child(doc, "x").CloneNode(false));
                       doc.DocumentElement().ChildNodes().Add(Child(doc, "y").CloneNode(false));
                   },
                   "<r>\n  <x a=\"1\">hello</x>\n  <y>\n    <z/>\n  </y>\n  <x a=\"1\"/>\n  "
                   "<y/>\n</r>\n"},
        LayoutCase{"textOfATextOnlyElementFoundAndCopied", "<r><s>one two</s><t/></r>",
                   [](TXMLDocument& doc) {
                       Child(doc, "t").ChildNodes().Add(
                           Child(doc, "s").ChildNodes().FindNode("#text").CloneNode(true));
                   },
                   "<r><s>one two</s><t>one two</t></r>"},
        // The content of the root's children is read when it is used: tags edited around it,
        // moved, cleared and copied, it is what was read.
        LayoutCase{
            "contentUnderEditedTags",
            "<r>\n  <a k=\"0\">\n    <b/>t\n  </a>\n  <c><d/></c>\n  <e><!--x--></e>\n</r>\n",
            [](TXMLDocument& doc) {
                Child(doc, "a").SetAttribute("k", "1");
                Child(doc, "e").SetAttribute("n", "2");
                doc.DocumentElement().AddChild("f").SetAttribute("v", "1");
            },
            "<r>\n  <a k=\"1\">\n    <b/>t\n  </a>\n  <c><d/></c>\n  <e n=\"2\"><!--x--></e>\n"
            "  <f v=\"1\"/>\n</r>\n"},
        LayoutCase{"elementWithContentMovedIntoASibling",
                   "<r>\n  <a>\n    <b/>\n  </a>\n  <c><d/></c>\n</r>\n",
                   [](TXMLDocument& doc) { Child(doc, "a").ChildNodes().Add(Child(doc, "c")); },
                   "<r>\n  <a>\n    <b/>\n  <c><d/></c>\n  </a>\n</r>\n"},
        LayoutCase{"contentClearedUnread", "<r><a k=\"1\">\n  <b/>\n</a></r>",
                   [](TXMLDocument& doc) { Child(doc, "a").ChildNodes().Clear(); },
                   "<r><a k=\"1\"/></r>"},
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
        // A new element takes one line break and the indentation, not the blank line that
        // separates a group, unless every line break has one.
        LayoutCase{"noBlankLineCopied", "<root>\n  <a/>\n\n  <b/>\n</root>\n", WriteNV1,
                   "<root>\n  <a/>\n\n  <b/>\n  <n v=\"1\"/>\n</root>\n"},
        LayoutCase{"noBlankLineCopiedCrlf", "<root>\r\n  <a/>\r\n\r\n  <b/>\r\n</root>\r\n",
                   WriteNV1, "<root>\r\n  <a/>\r\n\r\n  <b/>\r\n  <n v=\"1\"/>\r\n</root>\r\n"},
        LayoutCase{"noBlankLineCopiedAfterACommentOrInstruction",
                   "<root>\n\t<a/>\n\n\t<!-- c -->\n \n\t<?p i?>\n</root>\n", WriteNV1,
                   "<root>\n\t<a/>\n\n\t<!-- c -->\n \n\t<?p i?>\n\t<n v=\"1\"/>\n</root>\n"},
        LayoutCase{"doubleSpaced", "<root>\r\n\r\n  <a/>\r\n\r\n  <b/>\r\n</root>\r\n", WriteNV1,
                   "<root>\r\n\r\n  <a/>\r\n\r\n  <b/>\r\n\r\n  <n v=\"1\"/>\r\n</root>\r\n"},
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
        // Copied content that holds text as well as elements: the end tag on a line of its own,
        // lined up with the start tag, where formatting stood before the source's.
        LayoutCase{"mixedContentCopied", "<r>\n<A>\n<m/>>\n<m/>\n</A>\n</r>\n", CopyAIntoNewB,
                   "<r>\n<A>\n<m/>>\n<m/>\n</A>\n<b>\n<m/>>\n<m/>\n</b>\n</r>\n"},
        LayoutCase{"mixedContentCopiedCrlf",
                   "<r>\r\n  <A>\r\n    <m/>>\r\n    <m/>\r\n  </A>\r\n</r>\r\n", CopyAIntoNewB,
                   "<r>\r\n  <A>\r\n    <m/>>\r\n    <m/>\r\n  </A>\r\n  <b>\r\n    <m/>>\r\n    "
                   "<m/>\r\n  </b>\r\n</r>\r\n"},
        LayoutCase{"mixedContentEndingInTextCopied", "<r>\n<A>\n<m/>>\n<m/>tail\n</A>\n</r>\n",
                   CopyAIntoNewB,
                   "<r>\n<A>\n<m/>>\n<m/>tail\n</A>\n<b>\n<m/>>\n<m/>tail\n</b>\n</r>\n"},
        LayoutCase{"mixedContentWithItsEndTagOnItsLineCopied", "<r>\n<A>\n<m/>>\n<m/></A>\n</r>\n",
                   CopyAIntoNewB, "<r>\n<A>\n<m/>>\n<m/></A>\n<b>\n<m/>>\n<m/></b>\n</r>\n"},
        LayoutCase{"contentInANamespaceOfTheRootCopied",
                   "<r xmlns:p=\"urn:p\">\n  <a><p:b/></a>\n  <c/>\n</r>",
                   [](TXMLDocument& doc) { CopyFirstChild(doc, "a", "c"); },
                   "<r xmlns:p=\"urn:p\">\n  <a><p:b/></a>\n  <c><p:b/></c>\n</r>"}),
    testsupport::CaseName());

// A document whose DTD is not read may refer to entities it never declares; the parser drops
// such a reference from an attribute value, and the value must come back from the file.
TEST(LayoutOfUndeclaredEntities, StayInAttributeValuesAndContent) {
    const std::string bytes = "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r a='1 &u;\t2'>&u;</r>";
    LoadedDocument loaded(bytes);
    const OleVariant read = loaded.doc.DocumentElement().GetAttribute("a");
    loaded.doc.DocumentElement().SetAttribute("b", "2");
    loaded.doc.SaveToFile(loaded.path);
    EXPECT_EQ(testsupport::ReadFile(loaded.path),
              "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r a='1 &u;\t2' b='2'>&u;</r>");
    LoadedDocument again(testsupport::ReadFile(loaded.path));
    EXPECT_EQ(again.doc.DocumentElement().GetAttribute("a"), read);
}
