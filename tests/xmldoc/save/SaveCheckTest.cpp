// The check before a save replaces a file: the bytes must load again and hold what the node
// operations see of the tree they were written from (nodes, names, namespace names, values as a
// Read returns them, text), summed up from the tree, not by the writer it checks.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "load/Parser.h"
#include "save/ReloadSummary.h"
#include "save/SaveCheck.h"
#include "save/Serializer.h"
#include "xmldoc/Errors.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace xmldoc;
using namespace xmldoc::detail;
using testsupport::ReadFile;

namespace {

// LoadDocument takes a path, so the bytes go through a real file. The name is fixed: a second call
// with the same TempDir writes over the file of the first.
std::shared_ptr<DocumentState> Load(const testsupport::TempDir& dir, const std::string& bytes) {
    testsupport::WriteFile(dir.File("doc.xml"), bytes);
    return LoadDocument(dir.File("doc.xml"));
}

// Both document and saved have to load, since the test summarises each of them; bytes that do not
// load are covered by BytesThatDoNotLoadRaise.
struct ReadBackCase {
    const char* name;
    std::string document;
    std::string saved;      // bytes to compare with the document
    // Only the beginning is compared, so a case may name the kind alone or go on to the counts, as
    // attributeLost does.
    std::string difference; // how FirstDifference begins; "" when the content is the same
};

class ReadBack : public testing::TestWithParam<ReadBackCase> {};

// The replacement text is markup, not characters: where &e; in content is written out, the tree
// holds an element x in place of the reference, which is the change entityReferenceExpandedInText
// makes.
const std::string kEntity = "<!DOCTYPE r [<!ENTITY e \"<x/>\">]>";

// Text longer than the pieces the parser hands over, with a character written as given.
std::string LongText(const std::string& character) {
    // The character is given once as "&#233;" and once as its two UTF-8 bytes. Both read as the
    // same text, but the first form takes 3690 bytes and the second 2890, so piece boundaries set
    // by input size fall at different places in the text.
    std::string text;
    // The number in each line makes the lines differ, so a piece lost, repeated or put in the
    // wrong order changes the text.
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + " caf" + character + "\n";
    return text;
}

// Two values that expand to 13,000,000 characters together, more than the entities of a
// document of this size may expand to (each alone is within it, or the load would refuse it).
std::string BeyondTheBudget(const std::string& after) {
    // 65 references to an entity of 100,000 characters make 6,500,000 characters for each of the
    // two values. Changing either number moves the sum, which has to stay above the budget while
    // one value alone stays below it.
    std::string references;
    for (int i = 0; i < 65; ++i)
        references += "&big;";
    // The argument after goes behind the references of b only. Documents built with "" and "."
    // therefore differ in one character at the very end of the second value, where a comparison
    // that stopped at the budget would miss it.
    return "<!DOCTYPE r [<!ENTITY big \"" + std::string(100'000, 'x') + "\">]><r a=\"" +
           references + "\" b=\"" + references + after + "\"/>";
}

} // namespace

TEST_P(ReadBack, ComparesWhatTheNodeOperationsSee) {
    const ReadBackCase& c = GetParam();
    testsupport::TempDir dir;
    const auto doc = Load(dir, c.document);
    // Summed up once from the loaded tree and then held against two sets of bytes. Its
    // ExpansionBudget is handed to SummarizeSaved both times, so the saved side is read under the
    // limit that belongs to the document and not one derived from its own size.
    const ReloadSummary expected = SummarizeDocument(*doc);
    // What the writer makes of the document itself always passes.
    EXPECT_EQ(expected.FirstDifference(
                  SummarizeSaved(SerializeToString(*doc), expected.ExpansionBudget())),
              "");
    // The order of the operands matters for the message: the object is the document's side and the
    // argument the saved side, as in "2 in the document, 1 in the saved bytes".
    const std::string difference =
        expected.FirstDifference(SummarizeSaved(c.saved, expected.ExpansionBudget()));
    // The empty case needs its own comparison: every string starts with "", so StartsWith would
    // accept any difference at all.
    if (c.difference.empty())
        EXPECT_EQ(difference, "");
    else
        EXPECT_THAT(difference, testing::StartsWith(c.difference));
}

// Where one change touches several kinds, the case fixes which is named: swapped attributes with
// their values count as an attribute, and a changed urn:p counts as an element if a p:c uses it,
// but as a value if nothing does. An empty difference means two spellings of one content. In
// referenceInAValueWrittenExpanded the declaration turns "v&#38;#38;w" into the replacement
// "v&#38;w", which in the value reads "v&w"; the saved "v&amp;w" reads the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    testing::Values(
        ReadBackCase{"attributeMovedToAChild",
                     kEntity + "<r a=\"1\" xmlns:p=\"urn:p\"><p:c b=\"2\"/>&e;</r>",
                     kEntity + "<r xmlns:p=\"urn:p\"><p:c a=\"1\" b=\"2\"/>&e;</r>",
                     "an attribute differs"},
        ReadBackCase{"attributeLost", "<r a=\"1\" b=\"2\"/>", "<r b=\"2\"/>",
                     "an attribute differs (2 in the document, 1 in the saved bytes)"},
        ReadBackCase{"attributesInAnotherOrder", "<r a=\"1\" b=\"2\"/>", "<r b=\"2\" a=\"1\"/>",
                     "an attribute differs"},
        ReadBackCase{"declarationLost", "<r xmlns:p=\"urn:p\"/>", "<r/>", "an attribute differs"},
        ReadBackCase{
            "attributeFromTheDtdWrittenOut", "<!DOCTYPE r [<!ATTLIST r d CDATA \"v\">]><r/>",
            "<!DOCTYPE r [<!ATTLIST r d CDATA \"v\">]><r d=\"v\"/>", "an attribute differs"},
        ReadBackCase{"elementRenamed", "<r><c/></r>", "<r><d/></r>",
                     "an element or other node differs"},
        ReadBackCase{"siblingsSwapped", "<r><a/><b/></r>", "<r><b/><a/></r>",
                     "an element or other node differs"},
        ReadBackCase{"siblingNestedInstead", "<r><a/><b/></r>", "<r><a><b/></a></r>",
                     "an element or other node differs"},
        ReadBackCase{"namespaceNameChanged", "<r xmlns:p=\"urn:p\"><p:c/></r>",
                     "<r xmlns:p=\"urn:q\"><p:c/></r>", "an element or other node differs"},
        ReadBackCase{"entityReferenceExpandedInText", kEntity + "<r>&e;</r>",
                     kEntity + "<r><x/></r>", "an element or other node differs"},
        ReadBackCase{"commentLost", "<r><!--c--></r>", "<r></r>",
                     "an element or other node differs"},
        ReadBackCase{"valueChanged", "<r a=\"1\"/>", "<r a=\"2\"/>", "a value differs"},
        ReadBackCase{"valuesSwapped", "<r a=\"1\" b=\"2\"/>", "<r a=\"2\" b=\"1\"/>",
                     "a value differs"},
        ReadBackCase{"entityReplacementChanged", "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>",
                     "<!DOCTYPE r [<!ENTITY e \"y\">]><r a=\"&e;\"/>", "a value differs"},
        ReadBackCase{"referenceEscapedInAValue", "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>",
                     "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&amp;e;\"/>", "a value differs"},
        ReadBackCase{"namespaceDeclarationValueChanged", "<r xmlns:p=\"urn:p\"/>",
                     "<r xmlns:p=\"urn:q\"/>", "a value differs"},
        ReadBackCase{"textLost", "<r><a/>x<b/></r>", "<r><a/><b/></r>",
                     "text differs (1 in the document, 0 in the saved bytes)"},
        ReadBackCase{"textMovedIntoASibling", "<r><a/>x</r>", "<r><a>x</a></r>", "text differs"},
        ReadBackCase{"textMovedPastASibling", "<r>x<a/></r>", "<r><a/>x</r>", "text differs"},
        ReadBackCase{"characterReferenceChanged", "<r>&#65;</r>", "<r>&#66;</r>", "text differs"},
        ReadBackCase{"cdataChanged", "<r><![CDATA[<x>]]></r>", "<r><![CDATA[<y>]]></r>",
                     "text differs"},
        ReadBackCase{"cdataWrittenAsText", "<r><![CDATA[x]]></r>", "<r>x</r>", "text differs"},
        ReadBackCase{"commentChanged", "<r><!--c--></r>", "<r><!--d--></r>", "text differs"},
        ReadBackCase{"processingInstructionChanged", "<r><?pi a?></r>", "<r><?pi b?></r>",
                     "text differs"},
        ReadBackCase{"preservedWhitespaceLost", "<r xml:space=\"preserve\"> <a/></r>",
                     "<r xml:space=\"preserve\"><a/></r>", "text differs"},
        // The content of the root's children, which the document reads from its bytes.
        ReadBackCase{"renamedInTheContentOfAChild", "<r><a><b/></a><c>t<d/></c></r>",
                     "<r><a><b/></a><c>t<e/></c></r>", "an element or other node differs"},
        ReadBackCase{"textChangedInTheContentOfAChild", "<r><a>x<b/></a><c><d/></c></r>",
                     "<r><a>y<b/></a><c><d/></c></r>", "text differs"},
        ReadBackCase{"contentMovedToAnotherChild", "<r><a><b/></a><c><d/></c></r>",
                     "<r><a><b/><d/></a><c></c></r>", "an element or other node differs"},
        ReadBackCase{"namespaceOfContentChangedAtTheRoot", "<r xmlns:p=\"urn:p\"><a><p:b/></a></r>",
                     "<r xmlns:p=\"urn:q\"><a><p:b/></a></r>", "an element or other node differs"},
        ReadBackCase{"valueInTheContentOfAChildChanged", kEntity + "<r><a><b v=\"1\"/>&e;</a></r>",
                     kEntity + "<r><a><b v=\"2\"/>&e;</a></r>", "a value differs"},
        // Past the budget values are compared as the parser hands them over.
        ReadBackCase{"valueBeyondTheExpansionBudgetChanged", BeyondTheBudget(""),
                     BeyondTheBudget("."), "a value differs"},
        // The same content, written otherwise.
        ReadBackCase{"reindented", "<r>\n  <a>t</a>\n  <b/>\n</r>\n", "<r><a>t</a><b/></r>", ""},
        ReadBackCase{"contentOfChildrenReindented",
                     "<r>\n  <a>\n    <b>t</b>\n  </a>\n  <c><!--x--><d/></c>\n</r>\n",
                     "<r><a><b>t</b></a><c><!--x--><d/></c></r>", ""},
        ReadBackCase{"lineEndings", "<r>\r\n<a v=\"1\">x\r\ny</a>\r\n</r>",
                     "<r>\n<a v='1'>x\ny</a>\n</r>", ""},
        ReadBackCase{"referenceInAValueWrittenExpanded",
                     "<!DOCTYPE r [<!ENTITY e \"v&#38;#38;w\">]><r a=\"&e; &amp; &#65;\"/>",
                     "<!DOCTYPE r [<!ENTITY e \"v&#38;#38;w\">]><r a=\"v&amp;w &#38; A\"/>", ""},
        ReadBackCase{"characterReferencesInText", "<r>&#65;&lt;&#x20AC;</r>",
                     "<r>A&#60;\xE2\x82\xAC</r>", ""},
        ReadBackCase{"longTextCutElsewhere", "<r>" + LongText("&#233;") + "</r>",
                     "<r>" + LongText("\xC3\xA9") + "</r>", ""},
        ReadBackCase{"tokenizedValueNormalisedBySpacing",
                     "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED>]><r t=\" a  b \"/>",
                     "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED>]><r t=\"a b\"/>", ""},
        ReadBackCase{"whitespaceUnderXmlSpaceDefault",
                     "<r xml:space=\"preserve\"><a xml:space=\"default\">\n  <b/>\n</a></r>",
                     "<r xml:space=\"preserve\"><a xml:space=\"default\"><b/></a></r>", ""}),
    testsupport::CaseName());

// The parser hands long text over in pieces, the tree in one.
TEST(RunningHash, TheSameBytesHashAlikeHoweverCut) {
    // 46 bytes, with one character of two bytes and two of three, so that small pieces also cut
    // inside a character. The hash has to work on bytes and must not depend on whole characters
    // arriving.
    const std::string text =
        "formatting and content: caf\xC3\xA9, \xE6\x97\xA5\xE6\x9C\xAC and more";
    RunningHash whole;
    whole.Field(text);
    // The sizes leave different remainders of the 46 bytes: 1 and 2 divide it evenly, 3 and 9
    // leave a last piece of 1 byte, 7 leaves 4, 8 leaves 6 and 16 leaves 14.
    for (const std::size_t piece : {1u, 2u, 3u, 7u, 8u, 9u, 16u}) {
        RunningHash cut;
        // substr shortens the last piece to what is left, so at + piece may run past the end.
        for (std::size_t at = 0; at < text.size(); at += piece)
            cut.Add(std::string_view(text).substr(at, piece));
        // The field is closed once, after its last piece. Closing it after each Add would make
        // every piece a field of its own, and the value would depend on the cuts.
        cut.EndField();
        EXPECT_EQ(cut.Value(), whole.Value()) << "pieces of " << piece;
    }
}

TEST(RunningHash, FieldsAreToldApart) {
    // Hashes a list of whole fields with a fresh RunningHash, so no state carries over from one
    // list to the next.
    const auto hashOf = [](std::initializer_list<std::string_view> fields) {
        RunningHash hash;
        for (const std::string_view field : fields)
            hash.Field(field);
        return hash.Value();
    };
    // Both lists join to "abc"; only the place of the field boundary differs.
    EXPECT_NE(hashOf({"ab", "c"}), hashOf({"a", "bc"}));
    // An empty field counts by its position too: before or after the same eight bytes it has to
    // give another value.
    EXPECT_NE(hashOf({"abcdefgh", ""}), hashOf({"", "abcdefgh"}));
    // A trailing empty field still adds to the hash, otherwise an empty value at the end could
    // vanish unnoticed.
    EXPECT_NE(hashOf({"a"}), hashOf({"a", ""}));
    // The explicit length 2 keeps the zero byte; made from the literal alone, the view would end
    // before it. A hash that filled short input up with zeros and left out the length would take
    // the two for the same.
    EXPECT_NE(hashOf({std::string_view("a\0", 2)}), hashOf({"a"}));
}

// A plain TEST can share the name ReadBack with the parameterised suite, because the instantiated
// tests run under the prefix "Cases/".
TEST(ReadBack, BytesThatDoNotLoadRaise) {
    testsupport::TempDir dir;
    const auto doc = Load(dir, "<r><c/></r>");
    // The element c is still open when </r> comes, so the bytes are not well formed. The caller
    // gets the parser's exception here, not a summary that differs, and has to handle both ways of
    // failing.
    EXPECT_THROW(SummarizeSaved("<r><c></r>", SummarizeDocument(*doc).ExpansionBudget()),
                 EDOMParseError);
}

namespace {

// A writer or disk fault for the length of one test: the first occurrence of from becomes to
// in the bytes on their way to the file.
class FaultyWrites {
public:
    // The hook owns both strings, so the arguments may be temporaries. It is installed by a free
    // function and not on one document, so keep the object's scope to the save that is meant to go
    // wrong.
    FaultyWrites(std::string from, std::string to) {
        SetWriteFault([from = std::move(from), to = std::move(to)](std::string_view bytes) {
            std::string changed(bytes);
            // If from does not occur, the bytes pass through unchanged and the save would simply
            // succeed; ExpectFaultRefused rules this out beforehand.
            if (const auto at = changed.find(from); at != std::string::npos)
                changed.replace(at, from.size(), to);
            return changed;
        });
    }
    // A copy would clear the hook in its destructor while the first object still counts on it.
    FaultyWrites(const FaultyWrites&) = delete;
    FaultyWrites& operator=(const FaultyWrites&) = delete;
    // Clears the hook and does not bring back an earlier one, so two of these objects must not
    // overlap.
    ~FaultyWrites() { SetWriteFault(nullptr); }
};

// The text in from has to occur in the document as it is written after the one Write, which is not
// necessarily the text of kFaultDocument: v="written" exists only after that Write.
struct FaultCase {
    const char* name;
    std::string from;
    std::string to;
    std::string difference; // the kind the refusal names
};

// Holds a place for each fault to hit. The prefix q is declared but not used, so that p:b can turn
// into q:b and still load, and d is empty to take the attribute the test writes. A change here has
// to keep the from strings of the cases below intact.
const std::string kFaultDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!DOCTYPE r [<!ENTITY e \"entity text\">]>\n"
                                   "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">\n"
                                   "  <a keep=\"untouched\" ref=\"x &e; y\"/>\n"
                                   "  <p:b>some text &#65;</p:b>\n"
                                   "  <c><![CDATA[raw <data>]]><!-- note --><?pi data?></c>\n"
                                   "  <s1/><s2/>\n"
                                   "  <t>&e;</t>\n"
                                   "  <d/>\n"
                                   "</r>\n";

class WriterFaults : public testing::TestWithParam<FaultCase> {};

// One Write, then a save whose bytes change on their way to the file.
void ExpectFaultRefused(testsupport::LoadedDocument& loaded, const FaultCase& c) {
    TXMLDocument& doc = loaded.doc;
    // The Write makes the document modified and touches only d, so most faults fall on content
    // that came from the file and was not changed since.
    doc.DocumentElement().ChildNodes().FindNode("d").SetAttribute("v", "written");
    // Run before the fault is installed, as a guard for the case itself: a mistyped from would
    // otherwise show up as a save that wrongly passed.
    ASSERT_NE(doc.SaveToString().find(c.from), std::string::npos) << "nothing for the fault";
    const FaultyWrites fault(c.from, c.to);
    testsupport::ExpectThrowWithMessage<EOleException>(
        [&] { doc.SaveToFile(loaded.path); },
        testing::HasSubstr("would not load with the document's content: " + c.difference));
    // The whole file is compared, so a partly written one would show. The document also has to
    // stay modified, or the unsaved attribute could be lost without a word on closing.
    EXPECT_EQ(ReadFile(loaded.path), kFaultDocument);
    EXPECT_TRUE(doc.Modified());
}

} // namespace

TEST_P(WriterFaults, RefuseTheSaveAndKeepTheOldFile) {
    testsupport::LoadedDocument loaded(kFaultDocument);
    ExpectFaultRefused(loaded, GetParam());
}

// Each fault leaves the XML well formed, so loading alone would accept it and only the comparison
// of content can refuse it. That is why p:b is replaced with both its tags, and why
// attributeDropped takes the space before the name along.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriterFaults,
    testing::Values(
        FaultCase{"attributeDropped", " keep=\"untouched\"", "", "an attribute"},
        FaultCase{"valueByteChanged", "untouched", "untouchee", "a value"},
        FaultCase{"writtenValueChanged", "v=\"written\"", "v=\"writteN\"", "a value"},
        FaultCase{"referenceInAValueEscaped", "x &e; y", "x &amp;e; y", "a value"},
        FaultCase{"textNodeDropped", "<p:b>some text &#65;</p:b>", "<p:b></p:b>", "text"},
        FaultCase{"characterReferenceChanged", "&#65;", "&#66;", "text"},
        FaultCase{"cdataChanged", "raw <data>", "raw <date>", "text"},
        FaultCase{"commentChanged", "<!-- note -->", "<!-- nope -->", "text"},
        FaultCase{"processingInstructionChanged", "<?pi data?>", "<?pi date?>", "text"},
        FaultCase{"siblingElementsSwapped", "<s1/><s2/>", "<s2/><s1/>", "an element"},
        FaultCase{"elementInTheWrongNamespace", "<p:b>some text &#65;</p:b>",
                  "<q:b>some text &#65;</q:b>", "an element"},
        FaultCase{"namespaceNameChanged", "xmlns:p=\"urn:p\"", "xmlns:p=\"urn:P\"", "an element"},
        FaultCase{"entityReferenceExpanded", "<t>&e;</t>", "<t>entity text</t>", "an element"}),
    testsupport::CaseName());

// Hard-linked files are written in place, after the check.
TEST(WriterFaults, AreRefusedOnTheInPlacePathToo) {
    testsupport::LoadedDocument loaded(kFaultDocument);
    // The second name refers to the same file. Putting a new file in place under the first name
    // would part the two, so this save has to take the path that writes into the existing file.
    std::filesystem::create_hard_link(loaded.path, loaded.dir.File("link.xml"));
    ExpectFaultRefused(loaded, {"valueByteChanged", "untouched", "untouchee", "a value"});
    // Reads the old bytes through the other name. On this path a check made only after writing
    // would come too late, as the old content would already be gone.
    EXPECT_EQ(ReadFile(loaded.dir.File("link.xml")), kFaultDocument);
}

namespace {

struct PassingCase {
    const char* name;
    std::string bytes;
};

class ChecksThatPass : public testing::TestWithParam<PassingCase> {};

// Turns Latin-1 into little-endian UTF-16 behind its byte order mark. Latin-1 codes equal the
// Unicode code points, so each byte only needs a zero high byte after it: '<' becomes 3C 00 and
// \xE9 becomes E9 00. Characters above U+00FF cannot be made this way.
std::string Utf16(std::string_view latin1) {
    std::string wide = "\xFF\xFE";
    for (const char c : latin1)
        wide.append({c, '\0'});
    return wide;
}

} // namespace

// Saved unchanged, then after a one-attribute write: both saves pass the check and the file
// loads again with the content the document had.
TEST_P(ChecksThatPass, SaveUnchangedAndAfterAWrite) {
    const PassingCase& c = GetParam();
    testsupport::LoadedDocument loaded(c.bytes);
    TXMLDocument& doc = loaded.doc;
    // Nothing was changed yet, so this save has to give back the very bytes, with their line ends,
    // encoding, byte order mark and spacing inside tags.
    doc.SaveToFile(loaded.path);
    EXPECT_EQ(ReadFile(loaded.path), c.bytes);
    // The value holds characters the writer has to escape, so the second save also tests that they
    // come back as they were set.
    doc.DocumentElement().SetAttribute("written", "new & <value>");
    // Taken before the save, so the reloaded file is measured against the tree as it was and not
    // as the save may have left it.
    const std::string inMemory = doc.CanonicalForm();
    doc.SaveToFile(loaded.path);
    EXPECT_FALSE(doc.Modified());
    TXMLDocument reloaded;
    reloaded.LoadFromFile(loaded.path);
    EXPECT_EQ(reloaded.CanonicalForm(), inMemory);
}

// Each document has something a reading and the written bytes could disagree on. The entity n is
// declared as "<n>&#38;#60;</n>", which the declaration turns into "<n>&#60;</n>", so a reference
// gives an element n with the text "<". The undeclared &u; is no error only because the DOCTYPE
// names an external subset in which it might be declared.
INSTANTIATE_TEST_SUITE_P(
    Documents, ChecksThatPass,
    testing::Values(
        PassingCase{"referencesInValuesAndText",
                    "<!DOCTYPE r [<!ENTITY e \"a &#38;#38; b\"><!ENTITY n \"<n>&#38;#60;</n>\">]>\n"
                    "<r v=\"&e; &amp; &#x41; &lt; &#10;&#9;\">&e; &amp; &#65; &#x20AC;\n"
                    "  <c w=\"&quot;&apos;\">&n;&n;</c>\n</r>\n"},
        PassingCase{"crlfFile", "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a v=\"1\r\n2\">two\r\n"
                                "lines</a>\r\n  <b/>\r\n</r>\r\n"},
        PassingCase{"latin1File", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                  "<r v=\"caf\xE9\">\n  <a>na\xEFve \xA4</a>\n</r>\n"},
        PassingCase{"utf16File", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                       "<r v=\"caf\xE9\">\n  <a>na\xEFve</a>\n</r>\n")},
        PassingCase{"defaultedAttributes",
                    "<!DOCTYPE r [\n<!ATTLIST r d CDATA \"dv\" xmlns:p CDATA #FIXED \"urn:p\">\n"
                    "<!ATTLIST p:c e CDATA \"ev\">\n]>\n<r>\n  <p:c/>\n</r>\n"},
        PassingCase{"xmlSpacePreserve",
                    "<r>\n  <pre xml:space=\"preserve\">  keep\n  <b> </b>  </pre>\n"
                    "  <n xml:space=\"preserve\"> <m xml:space=\"default\">\n    <k/>\n  </m> "
                    "</n>\n</r>\n"},
        PassingCase{"undeclaredEntitiesInValues",
                    "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ATTLIST r t NMTOKENS #IMPLIED>]>\n"
                    "<r a='1 &u;\t2' t=' x &u; y '/>\n"},
        PassingCase{"tokenizedValues",
                    "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED>]>\n<r t=\"  a   b \"/>\n"}),
    testsupport::CaseName());
