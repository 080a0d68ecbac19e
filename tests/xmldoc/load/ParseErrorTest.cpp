// Parse errors in words: each malformed file gives the line and column of its fault, what was
// found there and, where there is one, what to write instead; the message's three lines, and
// files that cannot be read.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "load/AttributeLimit.h"
#include "load/ParseErrors.h"
#include "xmldoc/XMLDocument.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <set>
#include <vector>

using namespace xmldoc;
using testsupport::ExpectThrowWithMessage;
using testsupport::LoadedDocument;

namespace {

// A malformed file with the facts its error must state. The exact wording of the reason is left
// open, so sentences may be reworded as long as these facts stay.
struct FaultCase {
    const char* name;
    // A std::string rather than a C string, because some files hold NUL bytes and need an explicit
    // length.
    std::string bytes;
    int line;   // the message's line
    int column; // the column the reason gives first; 0 where it gives none
    // Pieces sought anywhere in the reason, in no particular order. Escaped quotes belong to the
    // piece: the reason must print the name in quotes.
    std::vector<std::string> words;
};

// Shared by the six groups of cases below, which all run through the one test body. Names need to
// be unique within a group only.
class MalformedFiles : public testing::TestWithParam<FaultCase> {};

TEST_P(MalformedFiles, GiveLineColumnAndWhatWasFound) {
    const FaultCase& c = GetParam();
    // Created empty, so that the load happens inside the lambda below, where the exception is
    // expected.
    LoadedDocument loaded;
    // The wildcard accepts any message here; the parts of the message are checked one by one on
    // the returned error.
    const auto error =
        ExpectThrowWithMessage<EDOMParseError>([&] { loaded.Load(c.bytes); }, testing::_);
    // Has to stop the test, because the lines below dereference the error.
    ASSERT_TRUE(error);
    const std::string& reason = error->Reason();
    EXPECT_EQ(error->Line(), c.line) << reason;
    // This is the column in the text of the reason, which points at the fault. Column() is another
    // number, where the parser stopped: for the bare ampersand in text the reason says 6 and
    // Column() gives 7.
    if (c.column != 0) {
        EXPECT_NE(reason.find("column " + std::to_string(c.column)), std::string::npos) << reason;
    }
    // Expectations rather than assertions, so one run lists every missing piece together with the
    // reason it was sought in.
    for (const std::string& word : c.words)
        EXPECT_NE(reason.find(word), std::string::npos) << "\"" << word << "\" in: " << reason;
    // File bytes stay in the quoted line: the reason is one line of text.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    // Pins the whole message: reason, line number and quoted source line, joined by CR LF. The
    // second break stays even where the quoted line is empty, as for an empty file.
    EXPECT_EQ(std::string(error->what()),
              reason + "\r\nLine: " + std::to_string(c.line) + "\r\n" + error->SrcText());
}

// The length must be given, since the text is full of NULs: two bytes of mark and eight units of
// two bytes make 18. The fourth unit, 00 D8, is U+D800, a high surrogate followed by '<' instead
// of a low one.
const std::string kUtf16LoneSurrogate("\xFF\xFE<\0r\0>\0\0\xD8<\0/\0r\0>\0", 18);

INSTANTIATE_TEST_SUITE_P(
    References, MalformedFiles,
    testing::Values(
        FaultCase{"bareAmpersandInText", "<r>\n<a>x & y</a></r>", 2, 6, {"bare &", "&amp;"}},
        FaultCase{"bareAmpersandInValue",
                  "<r a=\"x & y\"/>",
                  1,
                  9,
                  {"attribute \"a\"", "bare &", "&amp;"}},
        FaultCase{"undeclaredEntity", "<r>&nbsp;</r>", 1, 4, {"\"nbsp\"", "not declared"}},
        FaultCase{"referenceWithoutSemicolon", "<r>&amp x</r>", 1, 4, {"\"&amp\"", "\"&amp;\""}},
        FaultCase{"badDecimalReference", "<r>&#12a;</r>", 1, 4, {"\"&#12", "decimal"}},
        FaultCase{"referenceToNul", "<r>&#0;</r>", 1, 4, {"\"&#0;\"", "U+0000"}},
        FaultCase{"entityTextNotWellFormed",
                  "<!DOCTYPE r [<!ENTITY e \"<a>\">]>\n<r>x&e;</r>",
                  2,
                  5,
                  {"entity \"e\"", "<a>", "its text ends at column 4"}}),
    testsupport::CaseName());

// The column points to where an author would mend the tag: the second a of a repeated attribute at
// 10, the place of the missing quote in x=1 at 6, the opening quote of an unclosed value at 6.
INSTANTIATE_TEST_SUITE_P(
    Tags, MalformedFiles,
    testing::Values(
        FaultCase{"lessThanInText", "<r>1 < 2</r>", 1, 6, {"A <", "&lt;"}},
        FaultCase{"nameStartingWithADigit", "<r><1a/></r>", 1, 5, {"\"1a\"", "\"1\""}},
        FaultCase{"unquotedValue", "<r x=1/>", 1, 6, {"\"x\"", "x=\"1\""}},
        FaultCase{"attributeWithoutValue",
                  "<a checked/>",
                  1,
                  4,
                  {"\"checked\"", "no value", "checked=\"checked\""}},
        FaultCase{"attributeTwice", "<r a=\"1\" a=\"2\"/>", 1, 10, {"\"a\"", "twice", "<r>"}},
        FaultCase{"lessThanInValue", "<r a=\"x<y\"/>", 1, 8, {"\"a\"", "&lt;"}},
        FaultCase{"noSpaceBetweenAttributes", "<r a=\"1\"b=\"2\"/>", 1, 9, {"space", "\"b\""}},
        FaultCase{"valueNeverClosed", "<r a=\"x/>", 1, 6, {"\"a\"", "never closed"}},
        FaultCase{"endTagWithAttribute", "<r></r x>", 1, 4, {"</r>", "\"x\""}},
        FaultCase{"markupDeclarationInContent", "<r><!DOCTYPE x></r>", 1, 4, {"\"<!DOCTYPE\""}}),
    testsupport::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Structure, MalformedFiles,
    testing::Values(
        FaultCase{"endTagClosesAnother",
                  "<a>\n  <b></a>",
                  2,
                  6,
                  {"</a>", "does not close <b>", "column 3 of line 2"}},
        FaultCase{"secondRoot", "<a/><b/>", 1, 5, {"second root element <b>"}},
        FaultCase{"textAfterRoot", "<r/>x", 1, 5, {"\"x\"", "after the root element"}},
        FaultCase{"endTagAfterRoot", "<r/></r>", 1, 5, {"</r>", "no open element"}},
        FaultCase{"textBeforeRoot", "x<r/>", 1, 1, {"\"x\"", "root element"}},
        FaultCase{"emptyFile", "", 1, 0, {"empty"}},
        FaultCase{"onlyAComment", "<!-- c -->\n", 2, 1, {"no element"}},
        FaultCase{"misplacedSectionEnd", "<r>]]></r>", 1, 4, {"\"]]>\"", "]]&gt;"}},
        FaultCase{"declarationNotFirst", "\n<?xml version=\"1.0\"?><r/>", 2, 1, {"first"}},
        FaultCase{"unknownVersion", "<?xml version=\"2.0\"?><r/>", 1, 20, {"\"2.0\""}},
        FaultCase{"doubleHyphenInComment", "<r><!-- a -- b --></r>", 1, 11, {"\"--\""}}),
    testsupport::CaseName());

// Never closed: the line is where the construct opens, the reason gives both.
INSTANTIATE_TEST_SUITE_P(
    NeverClosed, MalformedFiles,
    testing::Values(
        FaultCase{"comment",
                  "<r>\n<!-- open\n\n</r>\n",
                  2,
                  1,
                  {"comment", "line 2", "never closed", "-->", "line 5"}},
        FaultCase{"cdataHoldingAnOpener",
                  "<r>\n<![CDATA[ x <![CDATA[ y\n\n</r>\n",
                  2,
                  1,
                  {"CDATA section", "line 2", "]]>", "line 5"}},
        FaultCase{"cdataAfterAClosedOne",
                  "<r><![CDATA[a]]> <![CDATA[b\n</r>",
                  1,
                  18,
                  {"CDATA section", "line 1"}},
        FaultCase{"commentAfterCDataHoldingAnOpener",
                  "<r>\n<![CDATA[<!--]]>\n<!-- x\n</r>",
                  3,
                  1,
                  {"comment", "line 3"}},
        FaultCase{
            "processingInstruction", "<r>\n<?pi data\n</r>\n", 2, 1, {"<?pi", "line 2", "?>"}},
        FaultCase{"startTag", "<r a=\"1\"\n", 1, 1, {"<r>", "never closed", ">"}},
        FaultCase{"element", "<r>\n<a>\n<b>\n", 3, 1, {"<b>", "line 3", "</b>", "of line 4"}}),
    testsupport::CaseName());

// The control character's literal is split in two because \x would otherwise take the following b
// as a hex digit. C3 opens a two-byte UTF-8 sequence that 28 cannot continue, so both bytes are
// named. For an encoding that does not fit or is not known, the column is the one behind the
// closing quote of its name: 38 and 35.
INSTANTIATE_TEST_SUITE_P(
    CharactersAndEncodings, MalformedFiles,
    testing::Values(FaultCase{"controlCharacter",
                              "<r>a\x07"
                              "b</r>",
                              1,
                              5,
                              {"U+0007"}},
                    FaultCase{"nulCharacter", std::string("<r>a\0b</r>", 9), 1, 5, {"U+0000"}},
                    FaultCase{"notAllowedCharacter", "<r>\xEF\xBF\xBE</r>", 1, 4, {"U+FFFE"}},
                    FaultCase{"notUtf8", "<r>\n<a>\xC3\x28</a></r>", 2, 4, {"C3 28", "UTF-8"}},
                    FaultCase{"notUsAscii",
                              "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r>ab\xE9</r>",
                              2,
                              6,
                              {"E9", "US-ASCII"}},
                    FaultCase{
                        "loneSurrogateInUtf16", kUtf16LoneSurrogate, 1, 4, {"00 D8", "UTF-16"}},
                    FaultCase{"labelledUtf16",
                              "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
                              1,
                              38,
                              {"UTF-16", "UTF-8"}},
                    FaultCase{"unsupportedEncoding",
                              "<?xml version=\"1.0\" encoding=\"foo\"?><r/>",
                              1,
                              35,
                              {"\"foo\""}}),
    testsupport::CaseName());

// The reasons name the prefix, the full name that uses it and the declaration that is lacking.
// Namespaces in XML 1.0 lets xmlns="" undo a default namespace but forbids an empty value for a
// prefix, hence the last case.
INSTANTIATE_TEST_SUITE_P(
    Namespaces, MalformedFiles,
    testing::Values(FaultCase{"undeclaredElementPrefix",
                              "<r>\n<p:a/></r>",
                              2,
                              1,
                              {"prefix \"p\"", "<p:a>", "xmlns:p"}},
                    FaultCase{"undeclaredAttributePrefix",
                              "<r p:a=\"1\"/>",
                              1,
                              4,
                              {"prefix \"p\"", "\"p:a\"", "xmlns:p"}},
                    FaultCase{"twoColons", "<a:b:c/>", 1, 2, {"\"a:b:c\""}},
                    FaultCase{
                        "emptyPrefixedNamespace", "<r xmlns:p=\"\"/>", 1, 4, {"xmlns:p", "empty"}}),
    testsupport::CaseName());

// Codes libxml2 2.9.14 never reports as an error while it parses a document in memory without
// validation, loading nothing from outside; each falls back to libxml2's own text.
const std::set<int> kNeverRaised = {
    XML_ERR_XMLDECL_NOT_STARTED,     // a text declaration of an external entity: none is read
    XML_ERR_EXT_SUBSET_NOT_FINISHED, // the external subset is never read
    XML_ERR_EXT_ENTITY_STANDALONE,   // external parsed entities are never read
    XML_WAR_CATALOG_PI,              // a warning; catalogs are off
    XML_ERR_NO_DTD,                  // validation only
    XML_WAR_UNKNOWN_VERSION,         // a warning
    XML_WAR_LANG_VALUE,              // a warning
    XML_WAR_NS_URI_RELATIVE,         // a warning
    XML_ERR_MISSING_ENCODING,        // a text declaration of an external entity
    XML_WAR_SPACE_VALUE,             // a warning
    XML_WAR_NS_COLUMN,               // a warning
    XML_WAR_ENTITY_REDEFINED,        // a warning
    XML_ERR_VERSION_MISMATCH,        // an external entity's version: none is read
    XML_ERR_NAME_TOO_LONG,           // only without XML_PARSE_HUGE, which every parse sets
    XML_ERR_USER_STOP,               // set by a stop, never reported; our refusals say why
};

// Feeds a made-up fault for each code straight into DescribeFault, without parsing, so codes that
// are hard to provoke with a file are covered too. A code without a reason of ours shows by the
// parser's own text coming back.
TEST(ParseErrorReasons, EveryParserAndNamespaceCodeHasOneOfOurs) {
    std::vector<int> codes;
    // Both loops include their last code. Two are needed because the parser's codes and the
    // namespace codes are separate runs of the same libxml2 enumeration.
    for (int code = XML_ERR_INTERNAL_ERROR; code <= XML_ERR_USER_STOP; ++code)
        codes.push_back(code);
    for (int code = XML_NS_ERR_XML_NAMESPACE; code <= XML_NS_ERR_COLON; ++code)
        codes.push_back(code);
    // A marker that no reason of ours would contain, so finding it in a result means the fallback
    // was taken.
    const std::string parserText = "PARSER-OWN-TEXT";
    for (const int code : codes) {
        if (kNeverRaised.contains(code))
            continue;
        // Made afresh for each code, so the special message given to one code does not carry over
        // to the next.
        detail::ParserFault fault;
        fault.code = code;
        fault.line = 1;
        fault.column = 7;
        fault.message = parserText;
        // The one code that stands for several faults: the one its reason is ours for.
        if (code == XML_ERR_INTERNAL_ERROR)
            fault.message = "xmlParseInternalSubset: error detected in Markup declaration";
        fault.str1 = "name";
        // Line, column and offset describe one spot: column 7 counted from 1 is offset 6 counted
        // from 0, the digit inside the quotes. The line also offers an attribute with a value and
        // two without, for reasons that look at the text.
        fault.bufferLine = "<r a=\"1\" x y>";
        fault.bufferStop = 6;
        const std::string reason = detail::DescribeFault(fault, std::nullopt).reason;
        EXPECT_EQ(reason.find(parserText), std::string::npos) << "code " << code << ": " << reason;
        // Needed besides the marker check, because XML_ERR_INTERNAL_ERROR gets a real parser
        // message in place of the marker; its "xmlParse" would give the fallback away.
        EXPECT_EQ(reason.find("xmlParse"), std::string::npos) << "code " << code << ": " << reason;
        // Asks only that a column is given, not which one, since a reason may point to an earlier
        // place than the parser's stop.
        EXPECT_NE(reason.find("column "), std::string::npos) << "code " << code << ": " << reason;
    }
}

TEST(ParseErrorReasons, AnUnknownCodeGivesTheParsersTextWithTheColumnButNoFileBytes) {
    detail::ParserFault fault;
    // Lies outside both runs of codes walked above, so the fallback must be taken.
    fault.code = 9999;
    fault.line = 3;
    fault.column = 12;
    // What libxml2 quotes of the file follows a line break: it stays out of the reason.
    fault.message = "Something else went wrong\n<a>\x01 bytes of the file";
    // The message is cut at its line break and the column added: "Something else went wrong"
    // becomes "Something else went wrong at column 12". The line number travels beside the reason,
    // not in it.
    const detail::PlacedReason placed = detail::DescribeFault(fault, std::nullopt);
    EXPECT_EQ(placed.reason, "Something else went wrong at column 12");
    EXPECT_EQ(placed.line, 3);
}

} // namespace

namespace {

struct RefusedName {
    const char* name;
    std::string given;
    // The explanation that follows the quoted name, the same for elements and attributes.
    std::string why;
};

class RefusedNames : public testing::TestWithParam<RefusedName> {};

// Both ways of giving a name are tried with the same input, so the two cannot drift apart in what
// they refuse or how they explain it.
TEST_P(RefusedNames, SayWhyForElementsAndAttributes) {
    const RefusedName& c = GetParam();
    LoadedDocument loaded("<r/>");
    IXMLNode root = loaded.doc.DocumentElement();
    // For "bad name" the text sought is: Invalid element name: "bad name": it holds a space
    // (character 4). Characters are counted from 1.
    ExpectThrowWithMessage<EOleException>(
        [&] { root.AddChild(c.given); },
        testing::HasSubstr("Invalid element name: \"" + c.given + "\": " + c.why));
    ExpectThrowWithMessage<EOleException>(
        [&] { root.SetAttribute(c.given, "v"); },
        testing::HasSubstr("Invalid attribute name: \"" + c.given + "\": " + c.why));
    // Checked after both refusals: a name must be rejected before anything in the document
    // changes, or a failed call would leave it marked as modified.
    EXPECT_FALSE(loaded.doc.Modified());
}

// The last explanation is just the start of a sentence, which is enough because the test looks for
// a part of the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedNames,
    testing::Values(RefusedName{"empty", "", "it is empty"},
                    RefusedName{"space", "bad name", "it holds a space (character 4)"},
                    RefusedName{"ampersand", "a&b", "it holds \"&\" (character 2)"},
                    RefusedName{"digitFirst", "1a", "it starts with \"1\""},
                    RefusedName{"twoColons", "a:b:c", "it holds more than one colon"},
                    RefusedName{"colonLast", "a:", "a colon may only stand between"}),
    testsupport::CaseName());

// U+0007 is outside the characters of XML 1.0 and a reference such as &#7; is malformed too, so
// escaping cannot help and the value has to be refused. The position counts from 1: x is character
// 1, the control character is 2.
TEST(RefusedValues, NameTheCharacterXmlCannotHold) {
    LoadedDocument loaded("<r/>");
    ExpectThrowWithMessage<EOleException>(
        [&] { loaded.doc.DocumentElement().SetAttribute("a", "x\x07y"); },
        "The value of attribute \"a\" cannot be written: it holds U+0007 (character 2), which XML "
        "cannot hold, not even as a reference");
}

} // namespace

namespace {

// Where the parser stopped, as a field beside the line: the message keeps its three lines.
struct StopCase {
    const char* name;
    std::string bytes;
    int line;
    int column; // where the parser stopped, in characters from 1
};

// Separate from the malformed files above, because Column() is checked as a field here, not as
// words in the reason.
class ParserStops : public testing::TestWithParam<StopCase> {};

// 200 references of three characters make 600 characters of file. With an entity e of 100,000
// characters they would expand to 20 million, from a file of about 100 kB.
std::string TwoHundredReferences() {
    std::string references;
    for (int i = 0; i < 200; ++i)
        references += "&e;";
    return references;
}

// Line() and Column() can describe different places: for an unclosed comment the line is that of
// its opener, while the column belongs to the end of the file, just behind abc.
TEST_P(ParserStops, GiveTheColumnWhereTheParserStopped) {
    const StopCase& c = GetParam();
    LoadedDocument loaded;
    const auto error =
        ExpectThrowWithMessage<EDOMParseError>([&] { loaded.Load(c.bytes); }, testing::_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Line(), c.line) << error->what();
    EXPECT_EQ(error->Column(), c.column) << error->what();
    // Column() appears in no line of its own, so code that splits the message into its three parts
    // keeps working.
    EXPECT_EQ(std::string(error->what()),
              error->Reason() + "\r\nLine: " + std::to_string(c.line) + "\r\n" + error->SrcText());
}

// In the two-byte case <r>, two accented letters and '<' are six characters, so the stop is at 7;
// counted in bytes it would be 9. In the last case the second declaration has 12 characters up to
// its opening quote, 600 of references and a closing quote, so its '>' is at 614.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParserStops,
    testing::Values(
        StopCase{"bareAmpersand", "<r>\n<a>x & y</a></r>", 2, 7},
        StopCase{"endTagMismatch", "<r>\n  <b></a></r>", 2, 10},
        StopCase{"twoByteCharactersCountOnce", "<r>\xC3\xA9\xC3\xA9<</r>", 1, 7},
        // The message's line is where the comment opens; the parser stopped at the file's end.
        StopCase{"unclosedComment", "<r>\n<!-- x\nabc", 2, 4},
        StopCase{"undeclaredEntityInEntity", "<!DOCTYPE r [<!ENTITY e \"a &u; b\">]>\n<r>xy&e;</r>",
                 2, 9},
        StopCase{"undecodableByte", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r>ab\xE9</r>",
                 2, 6},
        // Refused by a limit of ours, at the declaration that passes it.
        StopCase{"entityPastTheExpansionLimit",
                 "<!DOCTYPE r [<!ENTITY e \"" + std::string(100'000, 'x') + "\">\n<!ENTITY f \"" +
                     TwoHundredReferences() + "\">]><r/>",
                 2, 614}),
    testsupport::CaseName());

// Zero stands for "no column", since real ones count from 1. Two ways to get there are tried: a
// file that cannot be opened and a refusal made ahead of the parser.
TEST(ParserStops, ColumnIsZeroWhereNoParserStopped) {
    TXMLDocument doc;
    const auto error = ExpectThrowWithMessage<EDOMParseError>(
        [&] { doc.LoadFromFile("/nonexistent/missing.xml"); }, testing::_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Line(), 0);
    EXPECT_EQ(error->Column(), 0);

    // The attribute limit refuses a tag from the bytes, before the parser reaches it.
    std::string bytes = "<r>\n<a";
    // Running up to and including the limit gives one attribute too many. The numbers keep the
    // names distinct, so a repeated attribute cannot be the reason for the refusal.
    for (std::uint32_t i = 0; i <= detail::kMaxAttributesPerTag; ++i)
        bytes += " a" + std::to_string(i) + "=\"\"";
    // Closes the document properly, which leaves the number of attributes as its only fault.
    bytes += "/></r>";
    LoadedDocument loaded;
    const auto limit =
        ExpectThrowWithMessage<EDOMParseError>([&] { loaded.Load(bytes); }, testing::_);
    ASSERT_TRUE(limit);
    // The line is still known, that of the tag with too many attributes, although there is no
    // column.
    EXPECT_EQ(limit->Line(), 2);
    EXPECT_EQ(limit->Column(), 0);
}

} // namespace

namespace {

using testing::HasSubstr;
using testsupport::TempDir;

struct ParseErrorCase {
    const char* name;
    std::string bytes;
    // Must occur both in the whole message and in Reason().
    std::string reasonPart;
    int line;
    // The quoted source line in full, compared exactly, including leading spaces and the place
    // where a long line is cut.
    std::string srcText;
};

class ParseErrors : public testing::TestWithParam<ParseErrorCase> {};

// Complements the malformed files above: it fixes the exact quoted line and the state the document
// is left in.
TEST_P(ParseErrors, ReportTheFirstErrorWithItsLine) {
    const ParseErrorCase& c = GetParam();
    LoadedDocument loaded;
    // A condition rather than an assertion, so that the check of Active() at the end runs even
    // when the error is not the expected one.
    if (const auto error = ExpectThrowWithMessage<EDOMParseError>([&] { loaded.Load(c.bytes); },
                                                                  HasSubstr(c.reasonPart))) {
        // Looked for again in the reason alone, because the message also contains the quoted line
        // and a match there would prove nothing about the reason.
        EXPECT_NE(error->Reason().find(c.reasonPart), std::string::npos) << error->Reason();
        EXPECT_EQ(error->Line(), c.line);
        EXPECT_EQ(error->SrcText(), c.srcText);
        EXPECT_EQ(std::string(error->what()),
                  error->Reason() + "\r\nLine: " + std::to_string(c.line) + "\r\n" + c.srcText);
    }
    // A failed load must not leave a half-read document open.
    EXPECT_FALSE(loaded.doc.Active());
}

// The long line is cut to 40 characters, <a> and 37 of the 60 x, so the faulty reference is named
// by the reason alone. In the bad UTF-8 case the stray C3 is quoted as U+FFFD, while 28 stays the
// '(' it is, so the message itself remains valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrors,
    testing::Values(
        ParseErrorCase{"mismatch", "<?xml version=\"1.0\"?>\n<root>\n  <a></b>\n</root>\n",
                       "does not close <a>", 3, "  <a></b>"},
        ParseErrorCase{"empty", "", "empty", 1, ""},
        ParseErrorCase{"undeclaredPrefix", "<root>\n<p:a/></root>", "prefix \"p\"", 2,
                       "<p:a/></root>"},
        ParseErrorCase{"longLine", "<r>\n<a>" + std::string(60, 'x') + "&undefined;</a></r>",
                       "undefined", 2, "<a>" + std::string(37, 'x')},
        ParseErrorCase{"badUtf8", "<r>\xC3\x28</r>", "UTF-8", 1, "<r>\xEF\xBF\xBD(</r>"},
        ParseErrorCase{"twoRoots", "<a/><b/>", "second root element", 1, "<a/><b/>"}),
    testsupport::CaseName());

// Failures to read a file come as the same exception type as malformed content, so a caller needs
// one handler for both.
TEST(Document, MissingFileAndFolderAreParseErrorsNamingTheFile) {
    TempDir dir;
    // The second path is the folder itself: it exists, yet cannot be read as a file, which is a
    // different failure from a missing name.
    for (const std::string& path : {dir.File("missing.xml"), dir.Path().string()}) {
        TXMLDocument doc;
        if (const auto error = ExpectThrowWithMessage<EDOMParseError>(
                [&] { doc.LoadFromFile(path); }, HasSubstr("\"" + path + "\""))) {
            // The path has to be in the reason itself, in quotes, since no source line exists that
            // could show it.
            EXPECT_NE(error->Reason().find("\"" + path + "\""), std::string::npos) << error->what();
            EXPECT_EQ(error->Line(), 0);
        }
    }
}

} // namespace
