// An attribute literal read as the parser hands its value over: white space normalised,
// character and predefined references resolved ('&' kept as "&#38;"), other references kept.
#include "shared/Names.h"

#include "CaseName.h"

#include <gtest/gtest.h>
#include <string>

using namespace xmldoc::detail;

namespace {

struct LiteralCase {
    const char* name;
    // The text between the attribute's quotes, without the quotes themselves and with its
    // references still unresolved.
    std::string literal;
    // The expected result, still one step short of the final value: a resolved ampersand stands as
    // "&#38;", so it cannot be mistaken for the start of a kept reference such as "&u;".
    std::string raw;
};

class Literals : public testing::TestWithParam<LiteralCase> {};

TEST_P(Literals, ReadAsTheParserHandsThemOver) {
    EXPECT_EQ(RawValueOfLiteral(GetParam().literal), GetParam().raw);
}

// A "\r\n" pair yields one space, as does a lone "\r", "\n" or tab, so "a\r\nb\tc\rd\ne" becomes
// "a b c d e". An ampersand that starts no reference stays bare.
INSTANTIATE_TEST_SUITE_P(
    Cases, Literals,
    testing::Values(
        LiteralCase{"predefined", "a&lt;b&gt;&quot;&apos;", "a<b>\"'"},
        LiteralCase{"ampersandKeptApart", "&amp;&#38;", "&#38;&#38;"},
        LiteralCase{"characterReferences", "&#65;&#x42;&#x20AC;", "AB\xE2\x82\xAC"},
        LiteralCase{"undeclaredKept", "&u;x&v;", "&u;x&v;"},
        LiteralCase{"ampersandWithoutSemicolonAfter", "x;a & b", "x;a & b"},
        LiteralCase{"referenceStartsAtTheFirstAmpersand", "&&u;", "&&u;"},
        LiteralCase{"semicolonsFarApart", "&#65;" + std::string(1000, 'x') + "&#66;",
                    "A" + std::string(1000, 'x') + "B"},
        LiteralCase{"whiteSpace", "a\r\nb\tc\rd\ne", "a b c d e"},
        LiteralCase{"referencesBackToBack", "&lt;&u;&#65;&u;", "<&u;A&u;"},
        LiteralCase{"empty", "", ""}),
    testsupport::CaseName());

} // namespace
