// The whitespace rules of edits: a new or appended child lines up with its siblings, nothing is
// added beside text or where xml:space="preserve" makes whitespace content, whitespace moved
// reads as its reload will, and copied content keeps its end tag on a line of its own.
#include "CaseName.h"
#include "LayoutCase.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using namespace testsupport;

namespace {

// Runs a table of edits through one shared check. Each LayoutCase gives a name, the bytes of a
// file, an edit and the bytes expected after it. The edit is a shared helper such as AddChild or
// CopySIntoNewT, or a lambda where the steps matter to the case. The expected text is the whole
// document, so a byte that moves outside the edited place fails the case just as a wrongly
// indented new element does. Cases are independent of each other, and a new rule needs only a new
// entry.
class EditSpacing : public testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(EditSpacing, AChangeTouchesOnlyWhatChanged) {
    ExpectChangeTouchesOnlyWhatChanged(GetParam());
}

// To read a case, compare its two texts. In indentedWithSpaces the new c gets "\n  " before it, as
// a and b have, and the "\n" before the end tag stays where it was. In preservedSpace that same
// "\n" is content, so c goes straight after it and brings no whitespace of its own. In
// doubleSpaced every break between children is a blank line, so n gets one too, while in
// noBlankLineCopied only one of them is, and n gets a single break.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditSpacing,
    testing::Values(
        LayoutCase{"indentedWithSpaces", "<r>\n  <a x=\"1\"/>\n  <b/>\n</r>\n", AddChild,
                   "<r>\n  <a x=\"1\"/>\n  <b/>\n  <c v=\"1\"/>\n</r>\n"},
        LayoutCase{"indentedWithTabs", "<r>\n\t<a/>\n</r>", AddChild,
                   "<r>\n\t<a/>\n\t<c v=\"1\"/>\n</r>"},
        LayoutCase{
            "crlf", "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a/>\r\n</r>\r\n",
            [](TXMLDocument& doc) {
                // Two edits in one case: the attribute must change nothing but the tag of a, and
                // the added child must take "\r\n" and two spaces, since a bare "\n" would mix
                // line endings in the file.
                Child(doc, "a").SetAttribute("v", "1");
                AddChild(doc);
            },
            "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a v=\"1\"/>\r\n  <c v=\"1\"/>\r\n</r>\r\n"},
        LayoutCase{"commentsBetweenElements", "<r>\n  <!-- one -->\n  <a/>\n  <!-- two -->\n</r>",
                   AddChild, "<r>\n  <!-- one -->\n  <a/>\n  <!-- two -->\n  <c v=\"1\"/>\n</r>"},
        LayoutCase{"mixedContent", "<r><p>Hello <b>you</b> there</p></r>",
                   [](TXMLDocument& doc) {
                       // The element b stands between two runs of text, so the spaces around it
                       // are content and must survive a change to its tag.
                       Child(doc, "p").ChildNodes().FindNode("b").SetAttribute("v", "1");
                       // The root has no whitespace between its tags, so there is no layout to
                       // follow and c comes directly after p.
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
                       // The space is content in s, because of xml:space, but only formatting in
                       // t, which does not have that attribute and holds no text yet.
                       CopyFirstChild(doc, "s", "t");
                       // The text must land after the waiting space and turn it back into content:
                       // " " and then "x" read as " x".
                       CopyFirstChild(doc, "u", "t");
                   },
                   "<r><s xml:space=\"preserve\"> </s><u>x</u><t> x</t></r>"},
        LayoutCase{"spaceThenElementAdded", "<r><s xml:space=\"preserve\"> </s><t/></r>",
                   [](TXMLDocument& doc) {
                       // Again a space that is formatting once it is in t. This time an element
                       // follows, so it stays formatting.
                       CopyFirstChild(doc, "s", "t");
                       // The new c goes behind the space already there and adds no line break or
                       // indentation of its own.
                       Child(doc, "t").AddChild("c");
                   },
                   "<r><s xml:space=\"preserve\"> </s><t> <c/></t></r>"},
        LayoutCase{"preservedContentMovedOut",
                   "<r>\n  <s xml:space=\"preserve\"><k> <i/> </k></s>\n  <t/>\n</r>\n",
                   [](TXMLDocument& doc) {
                       // The node is added without being cloned, so it moves: s is left empty and
                       // closes as a single tag. The spaces around i were content under the
                       // xml:space of s and are formatting under t, but their bytes go along
                       // unchanged.
                       Child(doc, "t").ChildNodes().Add(Child(doc, "s").ChildNodes()[0]);
                   },
                   "<r>\n  <s xml:space=\"preserve\"/>\n  <t><k> <i/> </k></t>\n</r>\n"},
        LayoutCase{"copyNode", "<r>\n  <s a=\"1\"  b='2'>\n    <k/>\n  </s>\n</r>\n", CopySIntoNewT,
                   "<r>\n  <s a=\"1\"  b='2'>\n    <k/>\n  </s>\n  <t a=\"1\" b='2'>\n    <k/>\n  "
                   "</t>\n</r>\n"},
        LayoutCase{"copyNodeOntoAnExistingTarget",
                   "<r>\n  <s a=\"1\">\n    <k/>\n  </s>\n  <t old=\"x\"><gone/></t>\n</r>\n",
                   [](TXMLDocument& doc) {
                       // The steps of a node copy written out by hand, onto a target that already
                       // has an attribute and a child.
                       IXMLNode target = Child(doc, "t");
                       const IXMLNode source = Child(doc, "s");
                       // Both lists are emptied before anything is added, otherwise the old
                       // attribute and the gone element would remain beside the copied ones.
                       target.ChildNodes().Clear();
                       target.AttributeNodes().Clear();
                       // Index 0 is k and not the line break before it, since formatting is not
                       // counted as a child. The clone leaves k in the source, where adding the
                       // node itself would move it. Although only k is added, the expected text
                       // has it indented by four spaces and the end tag of t on its own line, as
                       // in s.
                       target.ChildNodes().Add(source.ChildNodes()[0].CloneNode(true));
                       // An attribute that still belongs to an element is refused by Add, so it
                       // has to be cloned first.
                       target.AttributeNodes().Add(source.AttributeNodes()[0].CloneNode(true));
                   },
                   "<r>\n  <s a=\"1\">\n    <k/>\n  </s>\n  <t a=\"1\">\n    <k/>\n  </t>\n</r>\n"},
        LayoutCase{"textAppendedTakesNoWhitespace", "<r>\n  <s>words</s>\n</r>\n",
                   [](TXMLDocument& doc) {
                       // Text next to whitespace would make that whitespace content. The expected
                       // result therefore has the copied words directly between the end tags of s
                       // and r, without the line break that stood there.
                       doc.DocumentElement().ChildNodes().Add(
                           Child(doc, "s").ChildNodes()[0].CloneNode(true));
                   },
                   "<r>\n  <s>words</s>words</r>\n"},
        LayoutCase{"shallowCopyOfAnElementWithContent",
                   "<r>\n  <x a=\"1\">hello</x>\n  <y>\n    <z/>\n  </y>\n</r>\n",
                   [](TXMLDocument& doc) {
                       // A shallow clone takes the attributes but no children, so x keeps a="1"
                       // and loses its text, and y becomes an empty tag although its source spans
                       // three lines. Each goes on a line of its own, the second lined up after
                       // the first, which was itself only just added.
                       doc.DocumentElement().ChildNodes().Add(Child(doc, "x").CloneNode(false));
                       doc.DocumentElement().ChildNodes().Add(Child(doc, "y").CloneNode(false));
                   },
                   "<r>\n  <x a=\"1\">hello</x>\n  <y>\n    <z/>\n  </y>\n  <x a=\"1\"/>\n  "
                   "<y/>\n</r>\n"},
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
        // A write adds the root's child where it is missing; a copy replaces the target's content.
        LayoutCase{"nothingAddedAfterText", "<doc>\n  <p>one</p>\ntail</doc>\n",
                   [](TXMLDocument& doc) { WriteAttribute(doc, "N", "a", "1"); },
                   "<doc>\n  <p>one</p>\ntail<N a=\"1\"/></doc>\n"},
        LayoutCase{"nothingAddedAfterTextEndingInAReference",
                   "<doc>\n  <p>one</p>\ntail&#10;</doc>\n",
                   [](TXMLDocument& doc) { WriteAttribute(doc, "N", "a", "1"); },
                   "<doc>\n  <p>one</p>\ntail&#10;<N a=\"1\"/></doc>\n"},
        LayoutCase{"newElementAfterAComment", "<root>\n  <!-- c -->\n</root>\n",
                   [](TXMLDocument& doc) { WriteAttribute(doc, "N", "a", "1"); },
                   "<root>\n  <!-- c -->\n  <N a=\"1\"/>\n</root>\n"},
        LayoutCase{"newElementAfterAnEntityReference",
                   "<!DOCTYPE root [<!ENTITY e \"E\">]>\n<root>\n  &e;\n</root>\n",
                   [](TXMLDocument& doc) { WriteAttribute(doc, "N", "a", "1"); },
                   "<!DOCTYPE root [<!ENTITY e \"E\">]>\n<root>\n  &e;\n  <N a=\"1\"/>\n</root>\n"},
        LayoutCase{"copiedEndTagLinesUp", "<root>\n  <a><b/>\n    <c/>\n  </a>\n</root>\n",
                   [](TXMLDocument& doc) { CopyNode(doc, "a", "N"); },
                   "<root>\n  <a><b/>\n    <c/>\n  </a>\n  <N><b/>\n    <c/>\n  </N>\n</root>\n"},
        LayoutCase{"copiedContentStartingWithText",
                   "<root>\n  <a>text\n    <c/>\n  </a>\n</root>\n",
                   [](TXMLDocument& doc) { CopyNode(doc, "a", "N"); },
                   "<root>\n  <a>text\n    <c/>\n  </a>\n  <N>text\n    <c/>\n  </N>\n</root>\n"},
        LayoutCase{"copiedOntoAnExistingTarget",
                   "<root>\n  <a><b/>\n    <c/>\n  </a>\n  <N x=\"1\"><old/></N>\n</root>\n",
                   [](TXMLDocument& doc) { CopyNode(doc, "a", "N"); },
                   "<root>\n  <a><b/>\n    <c/>\n  </a>\n  <N><b/>\n    <c/>\n  </N>\n</root>\n"}),
    testsupport::CaseName());
