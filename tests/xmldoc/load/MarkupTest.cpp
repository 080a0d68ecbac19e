// The markup scanner: what each '<' opens and where it ends, including the terminators that
// overlap their opener and the bound past which a construct counts as unclosed.
#include "load/Markup.h"

#include "CaseName.h"
#include "load/Doctype.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace xmldoc::detail;

namespace {

// The value PastMarkup gives for an unclosed construct, so open and closed cases go through the
// same comparison.
constexpr std::size_t kOpen = std::string_view::npos;

// One construct that starts at offset 0 of its text. Most texts have an x behind the end, to show
// that the scan stops there.
struct MarkupCase {
    const char* name;
    std::string_view text;
    Markup kind;
    // The offset just behind the last character: <!----> is seven characters long, so 7.
    std::size_t past;      // kOpen where it does not end
    std::size_t bound = 0; // where the text is cut before scanning; 0 for none
};

class Markups : public testing::TestWithParam<MarkupCase> {};

// The kind is read from the whole text and only the search for the end is cut. With a bound of 5
// just "<!DOC" is scanned, yet still as a Doctype.
TEST_P(Markups, EndWhereTheirTerminatorStands) {
    const MarkupCase& c = GetParam();
    EXPECT_EQ(MarkupAt(c.text, 0), c.kind);
    // Cutting the view stands for the bound: "<!-- -->" cut at 7 loses its last character and
    // counts as unclosed, while "<a/>x" cut at 4 still ends at 4.
    const std::string_view scanned = c.bound == 0 ? c.text : c.text.substr(0, c.bound);
    EXPECT_EQ(PastMarkup(scanned, 0, c.kind), c.past);
}

// In <!---> the only "-->" borrows a hyphen from the opener, so the search has to start behind the
// opener. A comment in a DOCTYPE hides its '>' only within the brackets; outside them the first
// '>' ends the declaration, at 18 in that case.
INSTANTIATE_TEST_SUITE_P(
    Constructs, Markups,
    testing::Values(
        MarkupCase{"startTag", "<a b='>' c=\"'\">x", Markup::StartTag, 15},
        MarkupCase{"startTagWithUnclosedValue", "<a b='>", Markup::StartTag, kOpen},
        MarkupCase{"loneOpener", "<", Markup::StartTag, kOpen},
        MarkupCase{"endTag", "</a >x", Markup::EndTag, 5},
        MarkupCase{"comment", "<!-- > -- ->-->x", Markup::Comment, 15},
        MarkupCase{"commentWhoseOpenerIsNoEnd", "<!--->", Markup::Comment, kOpen},
        MarkupCase{"emptyComment", "<!---->", Markup::Comment, 7},
        MarkupCase{"cdata", "<![CDATA[]>]]>x", Markup::CData, 14},
        MarkupCase{"processingInstruction", "<?pi >?>x", Markup::ProcessingInstruction, 8},
        MarkupCase{"processingInstructionWhoseOpenerIsNoEnd", "<?>", Markup::ProcessingInstruction,
                   kOpen},
        MarkupCase{"declaration", "<!ELEMENT a ANY>x", Markup::Declaration, 16},
        MarkupCase{"cutCDataOpenerIsADeclaration", "<![CDATA>", Markup::Declaration, 9},
        MarkupCase{"doctype", "<!DOCTYPE a SYSTEM 'b>'>x", Markup::Doctype, 24},
        MarkupCase{"doctypeSubset", "<!DOCTYPE a [<!ENTITY e '>]'>]>x", Markup::Doctype, 31},
        MarkupCase{"doctypeSubsetComment", "<!DOCTYPE a [<!-- ]> -->]>x", Markup::Doctype, 26},
        MarkupCase{"doctypeSubsetInstruction", "<!DOCTYPE a [<?p ]>?>]>x", Markup::Doctype, 23},
        MarkupCase{"doctypeCommentOutsideSubsetIsNoComment", "<!DOCTYPE a <!-- > -->",
                   Markup::Doctype, 18},
        MarkupCase{"doctypeUnclosedComment", "<!DOCTYPE a [<!-- ]>", Markup::Doctype, kOpen},
        MarkupCase{"doctypeUnclosedLiteral", "<!DOCTYPE a SYSTEM 'b>", Markup::Doctype, kOpen},
        MarkupCase{"doctypeUnclosedSubset", "<!DOCTYPE a [ >", Markup::Doctype, kOpen},
        MarkupCase{"terminatorAcrossTheBound", "<!-- -->", Markup::Comment, kOpen, 7},
        MarkupCase{"literalClosedPastTheBound", "<!DOCTYPE a 'b'>", Markup::Doctype, kOpen, 14},
        MarkupCase{"openerAcrossTheBound", "<!DOCTYPE a>", Markup::Doctype, kOpen, 5},
        MarkupCase{"endAtTheBound", "<a/>x", Markup::StartTag, 4, 4}),
    testsupport::CaseName());

struct DoctypeCase {
    const char* name;
    std::string_view text;
    // Empty where no complete declaration is found, be it missing, unclosed or behind text.
    std::string_view declaration;
};

class DoctypeDeclarations : public testing::TestWithParam<DoctypeCase> {};

// The views are compared by content, from the opening '<' up to and including the closing '>'.
TEST_P(DoctypeDeclarations, AreFoundPastWhatMayPrecedeThem) {
    EXPECT_EQ(DoctypeDeclaration(GetParam().text), GetParam().declaration);
}

// In the first case the DOCTYPE of b lies inside a comment, so a plain search for the keyword
// would give the wrong one.
INSTANTIATE_TEST_SUITE_P(
    Prologs, DoctypeDeclarations,
    testing::Values(
        DoctypeCase{"afterDeclarationCommentAndSpace",
                    "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- <!DOCTYPE b> --> <!DOCTYPE a []><a/>",
                    "<!DOCTYPE a []>"},
        DoctypeCase{"none", "<a/>", ""}, DoctypeCase{"afterText", "x<!DOCTYPE a><a/>", ""},
        DoctypeCase{"afterUnclosedComment", "<!-- <!DOCTYPE a>", ""},
        DoctypeCase{"unclosed", "<!DOCTYPE a [<!ENTITY e 'x'>", ""}),
    testsupport::CaseName());

} // namespace
