// Saves keep the file's layout: what did not change is written as it was read, in every
// encoding, around the DTD, the root's children read as the parser reads them and their content
// read when it is used. How the change itself is written: save/SerializerTest.cpp and
// edit/EditSpacingTest.cpp.
#include "CaseName.h"
#include "LayoutCase.h"
#include "LoadedDocument.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using namespace testsupport;

namespace {

// ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& ascii) {
    // These two bytes are U+FEFF with its low byte first, the mark by which a parser recognises
    // little-endian UTF-16. The test documents carry no encoding declaration here, so the mark
    // alone tells the encoding.
    std::string bytes = "\xFF\xFE";
    // An ASCII character becomes its own byte followed by a zero high byte: "<r>" gives FF FE 3C
    // 00 72 00 3E 00. The braces matter below, because std::string(c, '\0') would mean c copies of
    // NUL instead of the pair.
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// ASCII text in EBCDIC (code page 037).
std::string Ebcdic(const std::string& ascii) {
    // Built one byte per character, so offsets in the EBCDIC bytes equal offsets in the ASCII
    // text. The same function makes both the input and the expected output, which keeps the two
    // comparable byte for byte.
    std::string bytes;
    for (const char c : ascii) {
        // Punctuation follows no arithmetic rule between ASCII and code page 037, so the
        // characters that the test documents use are mapped one by one.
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
        // 0x25 is the line feed of code page 037. The neighbouring newline code 0x15 decodes to
        // U+0085, which XML 1.0 does not count as white space.
        case '\n':
            bytes += '\x25';
            break;
        case '.':
            bytes += '\x4B';
            break;
        default:
            // Letters stand in three runs with gaps between them, so one offset from 'a' would not
            // do: 'i' is 0x89, 'j' is 0x91, 'r' is 0x99 and 's' is 0xA2. The last branch takes
            // whatever is left as one of 'S' to 'Z', so a document with further punctuation, a
            // hyphen for example, needs its own case above first.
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
    // The result has no byte-order mark. A parser has to recognise the encoding from the first
    // bytes, 4C 6F for "<?", and then from the declaration.
    return bytes;
}

// The fixture has no state: a case carries its name, the bytes to load, the change to make and the
// bytes the save must give, so cases cannot influence one another.
class Layout : public testing::TestWithParam<LayoutCase> {};

} // namespace

// The body only hands the case on, so a new layout rule is tested by adding a case below, not by
// writing another test.
TEST_P(Layout, AChangeTouchesOnlyWhatChanged) {
    ExpectChangeTouchesOnlyWhatChanged(GetParam());
}

// Input and expected bytes are written out in full, so a stray change anywhere in the file fails
// the case. In the prefix case, p means urn:p on s but urn:o on t, where q stands for urn:p; the
// copy of p:a must therefore be written as q:a to stay in the same namespace. The names become
// parts of test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    testing::Values(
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
        LayoutCase{"internalSubset",
                   "<?xml version='1.0' standalone='yes'?>\n<!DOCTYPE r [\n  <!ATTLIST r d CDATA "
                   "\"x\">\n  <!-- in the DTD -->\n]>\n<r/>\n<?after it?>\n",
                   [](TXMLDocument& doc) { doc.DocumentElement().SetAttribute("v", "1"); },
                   "<?xml version='1.0' standalone='yes'?>\n<!DOCTYPE r [\n  <!ATTLIST r d CDATA "
                   "\"x\">\n  <!-- in the DTD -->\n]>\n<r v=\"1\"/>\n<?after it?>\n"},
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
        LayoutCase{"copiedAttributeTakesThePrefixInScope",
                   "<r xmlns:p=\"urn:p\"><s p:a='1'/><t xmlns:q=\"urn:p\" xmlns:p=\"urn:o\"/></r>",
                   CopyFirstAttributeOfSToT,
                   "<r xmlns:p=\"urn:p\"><s p:a='1'/><t xmlns:q=\"urn:p\" xmlns:p=\"urn:o\" "
                   "q:a=\"1\"/></r>"},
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
                       // Taken before anything is added, so that the handle stays on the original
                       // once a second s stands under the root.
                       IXMLNode s = Child(doc, "s");
                       // The deep copy brings the text along; the expected output has "words" in
                       // both elements.
                       IXMLNode copy = s.CloneNode(true);
                       // Changed while the copy is still outside the tree. The expected output
                       // keeps a="1" on the original, so the copy must not share its attributes
                       // with its source.
                       copy.SetAttribute("a", "2");
                       // The copy lands after t as the root's last child, on a line of its own
                       // with the two spaces its siblings have.
                       doc.DocumentElement().ChildNodes().Add(copy);
                       // Adding a node that already has a parent moves it. The empty tag of t
                       // opens to take s, which keeps the line break and two spaces it had under
                       // the root and is not indented further.
                       Child(doc, "t").ChildNodes().Add(s);
                   },
                   "<r>\n  <t>\n  <s a=\"1\">words</s>\n  </t>\n  <s a=\"2\">words</s>\n</r>\n"},
        // Elements of one kind write the same attribute names: an edit of one is its own.
        LayoutCase{"attributesOfOneSiblingChanged", "<r><s a='1' b=\"\"/><s a='1' b=\"\"/></r>",
                   [](TXMLDocument& doc) {
                       // The source has no white space between the tags, so indexes 0 and 1 are
                       // the two s elements, whose tags are identical at the start.
                       IXMLNode first = doc.DocumentElement().ChildNodes()[0];
                       // The value of b is replaced inside its own double quotes, while a='1'
                       // beside it keeps its single ones.
                       first.SetAttribute("b", "2");
                       // A new name goes behind the last attribute and takes the quotes of the one
                       // before it, giving c="3".
                       first.SetAttribute("c", "3");
                       // Clearing the second element must leave the first with a, b and c,
                       // although both began with the same names. The second is then written as a
                       // bare <s/>.
                       doc.DocumentElement().ChildNodes()[1].AttributeNodes().Clear();
                   },
                   "<r><s a='1' b=\"2\" c=\"3\"/><s/></r>"},
        LayoutCase{"textOfATextOnlyElementFoundAndCopied", "<r><s>one two</s><t/></r>",
                   [](TXMLDocument& doc) {
                       // "#text" is the name the DOM gives to text nodes. The clone is needed
                       // because adding the found node itself would move it and leave s empty,
                       // whereas the expected output has the text in both places.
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
                // Replaces one character of the start tag. The line breaks, <b/> and text inside a
                // must come out as they were read.
                Child(doc, "a").SetAttribute("k", "1");
                // The tag gains its first attribute while its content, a lone comment, has to
                // survive. The element c between the two edited ones is left alone altogether.
                Child(doc, "e").SetAttribute("n", "2");
                // AddChild returns the new element, so the attribute can be set in the same
                // expression. The element goes on a line of its own, indented like its siblings.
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
        LayoutCase{"contentInANamespaceOfTheRootCopied",
                   "<r xmlns:p=\"urn:p\">\n  <a><p:b/></a>\n  <c/>\n</r>",
                   [](TXMLDocument& doc) { CopyFirstChild(doc, "a", "c"); },
                   "<r xmlns:p=\"urn:p\">\n  <a><p:b/></a>\n  <c><p:b/></c>\n</r>"},
        // A tokenized value written is stored as a reload reads it.
        LayoutCase{"tokenizedValueNormalised",
                   "<!DOCTYPE c [<!ATTLIST item tokens NMTOKENS #IMPLIED>]>\n<c><item "
                   "tokens=\"a\"/></c>\n",
                   [](TXMLDocument& doc) {
                       // NMTOKENS is a tokenized type: spaces at both ends go and inner runs
                       // shrink to one, so "  a  b  " becomes "a b".
                       WriteAttribute(doc, "item", "tokens", "  a  b  ");
                       // Read before the save, so it shows that the value in memory is already
                       // normalised when it is written. Otherwise the value would differ before
                       // and after a reload.
                       EXPECT_EQ(Child(doc, "item").GetAttribute("tokens"), "a b");
                   },
                   "<!DOCTYPE c [<!ATTLIST item tokens NMTOKENS #IMPLIED>]>\n<c><item tokens=\"a "
                   "b\"/></c>\n"},
        LayoutCase{"idValueNormalised",
                   "<!DOCTYPE c [<!ATTLIST item id ID #IMPLIED>]>\n<c><item id=\"a\"/></c>\n",
                   [](TXMLDocument& doc) {
                       // ID is a tokenized type as well, so the spaces around the single name go:
                       // " x  " becomes "x".
                       WriteAttribute(doc, "item", "id", " x  ");
                       EXPECT_EQ(Child(doc, "item").GetAttribute("id"), "x");
                   },
                   "<!DOCTYPE c [<!ATTLIST item id ID #IMPLIED>]>\n<c><item id=\"x\"/></c>\n"}),
    testsupport::CaseName());

// A document whose DTD is not read may refer to entities it never declares; the parser drops
// such a reference from an attribute value, and the value must come back from the file.
TEST(LayoutOfUndeclaredEntities, StayInAttributeValuesAndContent) {
    // The value of a holds things that a rewrite from the parsed value would lose: the reference,
    // the literal tab, which a parser reports as a space, and the single quotes. The external
    // subset named in the DOCTYPE is what makes the undeclared &u; no fatal error.
    const std::string bytes = "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r a='1 &u;\t2'>&u;</r>";
    LoadedDocument loaded(bytes);
    // Kept to be compared with the reloaded value. The test asks that the value is stable over a
    // save, whatever the value is.
    const OleVariant read = loaded.doc.DocumentElement().GetAttribute("a");
    // An edit on the same tag, so the tag has to change while a stays as it stood. The new
    // attribute takes single quotes after a's.
    loaded.doc.DocumentElement().SetAttribute("b", "2");
    // Saving over the file that was loaded also shows that the original bytes are still at hand
    // when they are needed for the output.
    loaded.doc.SaveToFile(loaded.path);
    EXPECT_EQ(testsupport::ReadFile(loaded.path),
              "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r a='1 &u;\t2' b='2'>&u;</r>");
    // A second document built from the saved bytes shares no state with the first, so the value
    // below can only come from the file.
    LoadedDocument again(testsupport::ReadFile(loaded.path));
    EXPECT_EQ(again.doc.DocumentElement().GetAttribute("a"), read);
}
