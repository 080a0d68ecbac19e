// Loading: options, whitespace, file names, entities, and what is never read.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using testsupport::ExpectThrowWithMessage;
using testsupport::LoadedDocument;
using testsupport::TempDir;
using testsupport::WriteFile;

// With no document open there is no root to hand out, so asking for one throws instead of giving
// an empty node.
TEST(Document, StartsInactiveWithTheDefaultOptions) {
    TXMLDocument doc;
    EXPECT_FALSE(doc.Active());
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.Options(), doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl);
    EXPECT_THROW(doc.DocumentElement(), EXMLDocError);
}

TEST(Document, VendorLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(GetDOMVendor("libxml2").Description(), "libxml2");
    ExpectThrowWithMessage<Exception>([] { GetDOMVendor("LibXML2"); },
                                      "No matching DOM Vendor: \"LibXML2\"");
}

// A refused load leaves the document as it was, which for a new one means inactive.
TEST(Document, BlankFileNameIsRefused) {
    TXMLDocument doc;
    ExpectThrowWithMessage<EXMLDocError>([&] { doc.LoadFromFile(""); }, "FileName cannot be blank");
    EXPECT_FALSE(doc.Active());
}

// Three rules meet here: whitespace alone between elements goes, text with anything else in it
// stays whole, and xml:space="preserve" turns the dropping off.
TEST(Document, DropsWhitespaceBetweenElementsButKeepsOtherText) {
    LoadedDocument loaded(
        "<?xml version=\"1.0\"?>\r\n<root>\r\n  <a> x </a>\n  <b xml:space=\"preserve\"> "
        "<c/> </b>\n"
        "<d>\t</d></root>\n");
    const IXMLNode root = loaded.doc.DocumentElement();
    ASSERT_EQ(root.ChildNodes().Count(), 3u);
    // The spaces around x come with it, as one text node.
    EXPECT_EQ(root.ChildNodes()[0].ChildNodes()[0].NodeName(), "#text");
    // A space, the element c and another space make the three.
    EXPECT_EQ(root.ChildNodes()[1].ChildNodes().Count(), 3u) << "xml:space=preserve keeps it";
    // The lone tab goes even though d holds nothing else, so d ends up with no children.
    EXPECT_EQ(root.ChildNodes()[2].ChildNodes().Count(), 0u);
    // Whitespace dropped by the load is not an edit.
    EXPECT_FALSE(loaded.doc.Modified());
}

// Comments and processing instructions stand beside the root at the top level, so taking the first
// or the last node there would give the wrong one. Above the root comes the document node, and
// above that an empty node, which tests false.
TEST(Document, RootIsTheLastTopLevelElement) {
    LoadedDocument loaded("<!-- c --><?pi x?><r/><!-- after -->");
    EXPECT_EQ(loaded.doc.DocumentElement().NodeName(), "r");
    EXPECT_EQ(loaded.doc.DocumentElement().ParentNode().NodeName(), "#document");
    EXPECT_FALSE(loaded.doc.DocumentElement().ParentNode().ParentNode());
}

// %41 is the URL escape for A. A name unescaped on its way to the disk would turn a%41.xml into
// aA.xml, so the final check looks for that file.
TEST(Document, FileNamesAreTakenLiterally) {
    TempDir dir;
    for (const std::string name : {"-", "a%41.xml", "with space.xml"}) {
        // Each file holds its own name, so the attribute read back shows that the right file was
        // opened.
        WriteFile(dir.File(name), "<r n=\"" + name + "\"/>");
        TXMLDocument doc;
        doc.LoadFromFile(dir.File(name));
        EXPECT_EQ(doc.DocumentElement().GetAttribute("n"), name);
        doc.DocumentElement().SetAttribute("m", "1");
        doc.SaveToFile(dir.File(name));
        // The new attribute is looked for in the file itself, which shows that the save used the
        // literal name too.
        EXPECT_NE(testsupport::ReadFile(dir.File(name)).find("m=\"1\""), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("aA.xml")));
}

// missing.dtd is never written, yet the load has to succeed. The entity's file does exist, so
// SECRET staying out of the output cannot come from a failed open.
TEST(Document, NeverReadsExternalEntitiesOrDtds) {
    LoadedDocument loaded;
    const TempDir& dir = loaded.dir;
    WriteFile(dir.File("secret.txt"), "SECRET");
    const std::string bytes = "<!DOCTYPE r SYSTEM \"" + dir.File("missing.dtd") +
                              "\" [<!ENTITY e SYSTEM \"" + dir.File("secret.txt") +
                              "\">]>\n<r a=\"1\">&e;</r>";
    loaded.Load(bytes);
    EXPECT_EQ(loaded.doc.SaveToString().find("SECRET"), std::string::npos);
    EXPECT_EQ(loaded.doc.DocumentElement().GetAttribute("a"), "1");
}

// greet holds a reference to who, so expansion goes two deep: "Hello &who;" becomes "Hello World",
// and the attribute adds its own "!". The tree and the saved file keep the reference, while
// attribute values and the canonical form show the text.
TEST(Document, InternalEntitiesStayReferencesAndExpandWhenRead) {
    LoadedDocument loaded("<!DOCTYPE r [<!ENTITY who \"World\"><!ENTITY greet \"Hello &who;\">]>"
                          "<r a=\"&greet;!\">&greet;</r>");
    const IXMLNode root = loaded.doc.DocumentElement();
    EXPECT_EQ(root.GetAttribute("a"), "Hello World!");
    EXPECT_EQ(root.ChildNodes()[0].NodeType(), TNodeType::EntityRef);
    const std::string saved = loaded.doc.SaveToString();
    EXPECT_NE(saved.find("<!ENTITY greet"), std::string::npos);
    EXPECT_NE(saved.find(">&greet;</r>"), std::string::npos);
    EXPECT_NE(loaded.doc.CanonicalForm().find("<r a=\"Hello World!\">Hello World</r>"),
              std::string::npos);
}

// l0 is 2 characters and each level is ten of the one below, so l10 would be 20,000,000,000
// characters. Either outcome passes: the load is refused, or it succeeds and reading the attribute
// throws.
TEST(Document, BillionLaughsIsRefused) {
    std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i)
        dtd += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    LoadedDocument loaded;
    try {
        loaded.Load(dtd + "]><r a=\"&l10;\">&l10;</r>");
    } catch (const EDOMParseError&) {
        return; // refused by the parser's amplification check
    }
    // Loaded with the references kept: reading through them stops at the budget.
    EXPECT_THROW(loaded.doc.DocumentElement().GetAttribute("a"), EOleException);
}

// A document past the entity budget: an entity of 100,000 characters, then body.
struct BudgetCase {
    const char* name;
    // Follows the declaration of e inside the DOCTYPE, which is still open there, so each body
    // must close it with "]>" before the root element.
    std::string body;
    // What passed the budget, and the characters it expands to, given the budget.
    std::string what;
    // A function, as the budget depends on the document's length, which is known only once the
    // bytes are put together.
    std::uint64_t (*expanded)(std::uint64_t budget);
};

class EntityBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(EntityBudget, RefusalSaysWhatPassedItByHowMuchAndWhere) {
    const BudgetCase& c = GetParam();
    const std::string bytes =
        "<!DOCTYPE r [<!ENTITY e \"" + std::string(100'000, 'x') + "\">" + c.body;
    // Ten million characters plus ten for each byte of the file. These documents run to a little
    // over 100,000 bytes, so their budget is a little over 11,000,000, and 200 references to e, at
    // 20,000,000, pass it.
    const std::uint64_t budget = 10'000'000 + 10 * bytes.size();
    const std::uint64_t expanded = c.expanded(budget);
    LoadedDocument loaded;
    // Any message is accepted here because the exact wording is compared through Reason() below,
    // and only if the expected exception came.
    if (const auto error = ExpectThrowWithMessage<EDOMParseError>(
            [&] { loaded.Load(bytes); }, testing::_)) {
        EXPECT_EQ(error->Reason(), c.what + " " + std::to_string(expanded) + " characters, " +
                                       std::to_string(expanded - budget) + " more than the " +
                                       std::to_string(budget) +
                                       " characters a document of this size may expand to: "
                                       "write the text out, or nest fewer entity references");
        // Each body has one line break, just ahead of the part that passes the budget, so a new
        // case must keep it there.
        EXPECT_EQ(error->Line(), 2);
    }
}

std::string References(int count) {
    std::string references;
    for (int i = 0; i < count; ++i)
        references += "&e;";
    return references;
}

// The entity and the attribute value are reported at their full size of 20,000,000, while text is
// reported at the reference where the running total passes the budget. Entity f is refused though
// nothing refers to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntityBudget,
    testing::Values(
        BudgetCase{"entity", "\n<!ENTITY f \"" + References(200) + "\">]><r/>",
                   "The entity \"f\" expands to", [](std::uint64_t) -> std::uint64_t {
                       return 20'000'000;
                   }},
        // Replays add up: the one that passes the budget is the one named.
        BudgetCase{"text", "]><r>\n<p:a xmlns:p=\"urn:p\">" + References(200) + "</p:a></r>",
                   "The text of element <p:a> takes the document's entity references to",
                   [](std::uint64_t budget) -> std::uint64_t {
                       // The first multiple of 100,000 above the budget: with 11,006,640 the
                       // division gives 110, so the 111th reference passes it, at 11,100,000.
                       return (budget / 100'000 + 1) * 100'000;
                   }},
        BudgetCase{"value", "]><r>\n<a b=\"" + References(200) + "\"/></r>",
                   "The value of attribute \"b\" expands to",
                   [](std::uint64_t) -> std::uint64_t { return 20'000'000; }}),
    testsupport::CaseName());
