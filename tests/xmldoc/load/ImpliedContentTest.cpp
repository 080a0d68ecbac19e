// The content of the root's children stays in the file's bytes until something uses it; made
// then, it is what a load that builds everything at once makes, to every record and every
// place in the file's text.
#include "load/ImpliedContent.h"

#include "CaseName.h"
#include "TempDir.h"
#include "TreeDescription.h"
#include "edit/Handles.h"
#include "load/Layout.h"
#include "load/Parser.h"
#include "save/Canonical.h"
#include "save/Serializer.h"
#include "xmldoc/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace xmldoc;
using namespace xmldoc::detail;

namespace {

// Each call writes the same doc.xml in dir, so a later call replaces the earlier file, and a test
// can load the same bytes again by that name alone.
std::shared_ptr<DocumentState> Load(const testsupport::TempDir& dir, const std::string& bytes,
                                    ChildContent content) {
    testsupport::WriteFile(dir.File("doc.xml"), bytes);
    return LoadDocument(dir.File("doc.xml"), nullptr, content);
}

// A document here must leave the content of at least one root child unbuilt when loaded with
// ChildContent::Implied; the first assertion of the test fails otherwise.
struct ContentCase {
    const char* name;
    std::string document;
};

class ImpliedContent : public testing::TestWithParam<ContentCase> {};

// Nested(2) gives <n i="0"><n i="1"></n></n>. The end tags need no reversing because every level
// has the same name, and the numbers make a lost or swapped level show.
std::string Nested(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<n i=\"" + std::to_string(i) + "\">";
        close += "</n>";
    }
    return open + close;
}

} // namespace

TEST_P(ImpliedContent, IsMadeAsALoadOfEverythingMakesIt) {
    testsupport::TempDir dir;
    // Without this check a document that is built whole anyway would pass by comparing two equal
    // loads. The call also leaves behind the file that both descriptions read.
    ASSERT_TRUE(Load(dir, GetParam().document, ChildContent::Implied)->hasImpliedChildren);
    EXPECT_EQ(testsupport::DescribeLoadedTree(dir.File("doc.xml"), true),
              testsupport::DescribeLoadedTree(dir.File("doc.xml"), false));
}

// Most cases make content depend on something outside its own bytes. In the first, p:b inside a
// resolves p only through the root's declaration, and the c beside it is in urn:d by the root's
// default, while the c under b is in urn:e. In the second, &e; brings in an element and text that
// the content itself never spells out. In the third, b has no attributes in its tag and gets d
// from the DTD.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImpliedContent,
    testing::Values(
        ContentCase{"namespacesDeclaredOnTheRoot",
                    "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><a p:k=\"1\" k=\"2\"><p:b x=\"2\"/><c/>t"
                    "</a><p:a><b xmlns=\"urn:e\"><c/></b></p:a></r>"},
        ContentCase{"entitiesFirstReferencedInContent",
                    "<!DOCTYPE r [<!ENTITY e \"<x y='1'/>z\"><!ENTITY f \"plain\">]>"
                    "<r><a>&e;&f;</a><b><c>&e;</c>&f;</b></r>"},
        ContentCase{"defaultsFromTheDtd",
                    "<!DOCTYPE r [<!ATTLIST b d CDATA \"v\" xmlns:q CDATA #FIXED \"urn:q\">"
                    "<!ATTLIST c t NMTOKENS #IMPLIED>]><r><a><b/><c t=\" x  y \"/></a></r>"},
        ContentCase{"spacePreservedFromTheRoot",
                    "<r xml:space=\"preserve\">\n <a>\n  <b/> </a>\n <c xml:space=\"default\">\n"
                    "  <d/>\n </c>\n</r>"},
        ContentCase{"everyKindOfNodeAndLineEnd",
                    "<?xml version=\"1.0\"?>\r\n<!-- before -->\r\n<?pi data?>\r\n<r>\r\n  <a>\r\n"
                    "    <b>text\r\nmore</b>\r\n    <!-- c -->\r\n    <![CDATA[<raw>]]>\r\n"
                    "    <?p q?>\r\n  </a>\r\n  <e>last</e>\r\n</r>\r\n"},
        ContentCase{"referencesInValuesAndText",
                    "<!DOCTYPE r [<!ENTITY e \"E\">]><r><a><b v=\"&e; &amp; &#65;\" w=\"x\">"
                    "&lt;&#x20AC;&e;</b><b v=\"plain\" w=\"x\"/></a></r>"},
        ContentCase{"undeclaredEntitiesOfAnExternalSubset",
                    "<!DOCTYPE r SYSTEM \"absent.dtd\"><r><a><b v=\"&u;\"/>&u;</a></r>"},
        ContentCase{"deepContent", "<r><a>" + Nested(300) + "</a></r>"}),
    testsupport::CaseName());

TEST(ImpliedContentUse, ReadingAndWritingAttributesLeavesContentInTheBytes) {
    testsupport::TempDir dir;
    const auto doc =
        Load(dir, "<r><a k=\"1\"><b/>t</a><c>only text</c><d/></r>", ChildContent::Implied);
    Node* root = doc->document->first;
    Node* a = root->first;
    EXPECT_TRUE(a->childrenImplied);
    EXPECT_FALSE(a->next->childrenImplied); // text alone is implied as text
    // An empty element has no content to put off.
    EXPECT_FALSE(a->next->next->childrenImplied);

    IXMLNode handle = NodeImpl::Wrap(doc, a);
    EXPECT_EQ(handle.GetAttribute("k"), OleVariant("1"));
    handle.SetAttribute("k", "2");
    // A changed start tag alone must not force the content to be built.
    EXPECT_TRUE(a->childrenImplied);

    // Asking for the child list is the first use that needs the content; it holds b and the text
    // t, hence 2.
    ASSERT_EQ(handle.ChildNodes().Count(), 2u);
    EXPECT_FALSE(a->childrenImplied);
    EXPECT_EQ(handle.ChildNodes().Get(0).NodeName(), "b");
}

// Reading a root child's content tells its progress in bytes, up to all there is to read; a
// cancel leaves the content in the bytes, to be read whole later.
TEST(ImpliedContentUse, ReadingContentTellsProgressAndACancelChangesNothing) {
    testsupport::TempDir dir;
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "<b n=\"" + std::to_string(i) + "\">text</b>";
    const auto doc = Load(dir, "<r><a>" + content + "</a><c/></r>", ChildContent::Implied);
    Node* a = doc->RootElement()->first;
    const IXMLNode handle = NodeImpl::Wrap(doc, a);
    // Saving has to leave the content of a unbuilt too: were it built here, the read below would
    // have nothing to do and would not throw.
    const std::string before = SerializeToString(*doc);

    int reports = 0;
    EXPECT_THROW(handle.ReadContent([&](TProgressPhase phase, std::uint64_t, std::uint64_t) {
        EXPECT_EQ(phase, TProgressPhase::ReadingContent);
        // Returns true for reports 1 and 2 and false for the third, which cancels the read and
        // reaches the caller as EAbort.
        return ++reports < 3;
    }),
                 EAbort);
    // No report may follow the one that cancelled.
    EXPECT_EQ(reports, 3);
    EXPECT_TRUE(a->childrenImplied);
    // The children read before the cancel must not stay attached, or the later full read could add
    // them twice.
    EXPECT_EQ(a->first, nullptr);
    EXPECT_EQ(SerializeToString(*doc), before);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    handle.ReadContent([&](TProgressPhase, std::uint64_t done, std::uint64_t total) {
        seen.emplace_back(done, total);
        return true;
    });
    EXPECT_FALSE(a->childrenImplied);
    EXPECT_EQ(handle.ChildNodes().Count(), 5000u);
    ASSERT_GT(seen.size(), 2u);
    // Pairs compare by the bytes done first, so sorted means that progress never steps back.
    EXPECT_TRUE(std::ranges::is_sorted(seen));
    EXPECT_EQ(seen.back().first, seen.back().second);
    // The total covers more than the bytes between the tags of a.
    EXPECT_GT(seen.back().second, content.size());
    EXPECT_EQ(SerializeToString(*doc), before);
    handle.ReadContent(nullptr); // read already: nothing to do
}

TEST(ImpliedContentUse, ALongDtdBeforeTheRootBuildsContentAtOnce) {
    testsupport::TempDir dir;
    std::string dtd = "<!DOCTYPE r [";
    // The current length serves as a unique suffix, since it grows with each declaration: the
    // first entity is e13, the next e34. The loop ends once the DTD has reached 70,000 bytes.
    while (dtd.size() < 70'000)
        dtd += "<!ENTITY e" + std::to_string(dtd.size()) + " \"value\">";
    const auto doc = Load(dir, dtd + "]><r><a><b/></a></r>", ChildContent::Implied);
    // The child a holds an element, which a load with a short prolog would leave in the bytes.
    EXPECT_FALSE(doc->hasImpliedChildren);
}

TEST(ImpliedContentUse, ADeepCloneOfTheRootCopiesTheContentOfItsChildren) {
    testsupport::TempDir dir;
    const std::string document = "<r><a k=\"1\"><b/>t<c/></a><d>text</d></r>";
    // The copy, put below the root's last child, is the same whether the content was left in
    // the bytes or built at once.
    const auto cloneAndAttach = [&](ChildContent content, std::size_t* copiedChildren) {
        const auto doc = Load(dir, document, content);
        IXMLNode root = NodeImpl::Wrap(doc, doc->RootElement());
        IXMLNode copy = root.CloneNode(true);
        *copiedChildren = copy.ChildNodes().Get(0).ChildNodes().Count();
        root.ChildNodes().Get(1).ChildNodes().Add(copy);
        // Saved before everything is read into records, so that the implied run is serialized in
        // whatever state the clone left it; the canonical form is taken afterwards.
        std::string saved = SerializeToString(*doc);
        ReadAllContentIntoRecords(*doc);
        return std::pair{CanonicalForm(*doc), saved};
    };
    std::size_t impliedCopied = 0, builtCopied = 0;
    const auto implied = cloneAndAttach(ChildContent::Implied, &impliedCopied);
    const auto built = cloneAndAttach(ChildContent::Built, &builtCopied);
    // Pins the built count to 3 first, so that two equally wrong counts cannot pass.
    EXPECT_EQ(builtCopied, 3u);
    EXPECT_EQ(impliedCopied, builtCopied);
    EXPECT_EQ(implied.first, built.first);
    EXPECT_EQ(implied.second, built.second);
}

// Attributes left in the start tag are never missing: the read-only view reads them from the
// tag without making records, and the records, made on request, say the same.
TEST(ImpliedContentUse, ImpliedAttributesAreReadFromTheTagAndMadeOnRequest) {
    testsupport::TempDir dir;
    const auto doc = Load(dir, "<r><a k=\"1\" l='2 3'><b/></a></r>", ChildContent::Implied);
    Node* a = doc->document->first->first;
    ASSERT_TRUE(a->attrsImplied);
    std::string viewed;
    doc->ForEachAttribute(a, [&viewed](const QName* name, std::string_view raw) {
        viewed += std::string(name->qualified) + "=" + std::string(raw) + ";";
    });
    // The values come without their quotes, whichever kind the tag uses.
    EXPECT_EQ(viewed, "k=1;l=2 3;");
    EXPECT_TRUE(a->attrsImplied);

    std::string made;
    // Unlike ForEachAttribute, Attributes makes the records and so clears attrsImplied.
    for (const Attr* attr : doc->Attributes(a))
        made += std::string(attr->name->qualified) + "=" + std::string(doc->Text(attr->raw)) + ";";
    EXPECT_EQ(made, viewed);
    EXPECT_FALSE(a->attrsImplied);
    EXPECT_EQ(a->AttributeRecords().size(), 2u);
}

// Where the layout is not found, an element whose attributes and text the loader left in the
// bytes gets their records from where the loader saw them: before or after its start tag was
// placed, the element's own text knows neither.
TEST(ImpliedContentUse, IsMadeWhereTheLayoutIsNotFound) {
    struct LostCase {
        const char* name;
        std::string text;
    };
    // The element is named r in both cases. In the first the bytes open with s, so already the
    // start tag does not match; in the second the start tag fits and only </rr> does not.
    for (const LostCase& lost : {LostCase{"startTagDiffers", "<s k=\"1\">x</s>"},
                                 LostCase{"endTagDiffers", "<r k=\"1\">x</rr>"}}) {
        SCOPED_TRACE(lost.name);
        // The state is put together by hand because a parser would refuse the mismatched end tag.
        DocumentState doc(lost.text.size());
        doc.file.bytes = lost.text;
        doc.file.UseBytes();
        Node* r = doc.NewNode(NodeKind::Element);
        r->name = doc.Name("r", "");
        const QName* k = doc.Name("k", "");
        doc.ImplyAttributes(r, {&k, 1});
        r->textImplied = true;
        DocumentState::Append(doc.document, r);
        const std::string_view text = doc.file.text;
        LayoutFinder layout(doc);
        layout.Placed(false);
        // The reference covers the tag with its closing bracket: for <s k="1"> the bracket is at
        // index 8, so 9 bytes, and the text x follows at index 9.
        layout.TagImplied(r, doc.RefTo(text.substr(0, text.find('>') + 1)));
        layout.TextImplied(r, doc.RefTo(text.substr(text.find('x'), 1)));
        layout.Finish();

        EXPECT_FALSE(doc.layoutKnown);
        // These are assertions rather than expectations because the lines after them read the
        // first record and the first child.
        ASSERT_FALSE(r->attrsImplied);
        ASSERT_EQ(r->AttributeRecords().size(), 1u);
        EXPECT_EQ(doc.Text(r->AttributeRecords()[0]->raw), "1");
        ASSERT_FALSE(r->textImplied);
        ASSERT_NE(r->first, nullptr);
        EXPECT_EQ(doc.Text(r->first->value), "x");
    }
}
