// A start tag past the attribute limit is refused before the parser checks its attributes
// against each other, however the file dresses it up; anything under the limit opens.
#include "load/AttributeLimit.h"

#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using detail::kMaxAttributesPerTag;
using testsupport::LoadedDocument;

namespace {

// count attributes; each value holds what may confuse a counter: '=', '>' and the other quote.
std::string Attributes(std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + (i % 2 == 0 ? "=\"x='>y\"" : "='x=\">y'");
    return text;
}

std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

struct LimitCase {
    const char* name;
    std::string bytes;
    const char* refusal; // empty: the file opens
};

class AttributeLimit : public testing::TestWithParam<LimitCase> {};

} // namespace

TEST_P(AttributeLimit, RefusesOnlyTagsPastIt) {
    const LimitCase& c = GetParam();
    LoadedDocument loaded;
    if (std::string(c.refusal).empty()) {
        EXPECT_NO_THROW(loaded.Load(c.bytes));
        return;
    }
    testsupport::ExpectThrowWithMessage<EDOMParseError>([&] { loaded.Load(c.bytes); },
                                                        testing::HasSubstr(c.refusal));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeLimit,
    testing::Values(
        LimitCase{"atTheLimit", "<r" + Attributes(kMaxAttributesPerTag) + "/>", ""},
        LimitCase{"pastTheLimit", "<r>\n<big" + Attributes(kMaxAttributesPerTag + 1) + "/></r>",
                  "The start tag of element \"big\" has 10001 attributes; a start tag may have "
                  "at most 10000"},
        LimitCase{"farPastTheLimit", "<r" + Attributes(200'000) + "/>", "has 200000 attributes"},
        // Markup that only looks like a crowded start tag.
        LimitCase{"inACommentACDataSectionAndAProcessingInstruction",
                  "<r><!--<x" + Attributes(kMaxAttributesPerTag + 1) + "/>--><![CDATA[<x" +
                      Attributes(kMaxAttributesPerTag + 1) + "/>]]><?pi <x" +
                      Attributes(kMaxAttributesPerTag + 1) + "/>?></r>",
                  ""},
        LimitCase{"inTheDtd",
                  "<!DOCTYPE r [<!-- <x" + Attributes(kMaxAttributesPerTag + 1) +
                      "/> --><!ENTITY e '<x y=\"1\"/>'>]><r>&e;</r>",
                  ""},
        LimitCase{"inUtf16", Utf16("<r" + Attributes(kMaxAttributesPerTag + 1) + "/>"),
                  "has 10001 attributes"},
        LimitCase{"inAnEntity",
                  [] {
                      std::string tag = "<x";
                      for (std::uint32_t i = 0; i <= kMaxAttributesPerTag; ++i)
                          tag += " a" + std::to_string(i) + "=\"1\"";
                      return "<!DOCTYPE r [<!ENTITY e '" + tag + "/>'>]><r>&e;</r>";
                  }(),
                  "The entity \"e\" holds a start tag with more than 10000 attributes"},
        LimitCase{"defaultsPastTheLimit",
                  [] {
                      std::string dtd = "<!DOCTYPE r [<!ATTLIST e";
                      for (std::uint32_t i = 0; i <= kMaxAttributesPerTag; ++i)
                          dtd += " d" + std::to_string(i) + " CDATA 'x'";
                      return dtd + ">]><r><e/></r>";
                  }(),
                  "more than 10000 default attributes"},
        LimitCase{"defaultsOnManyTags",
                  [] {
                      std::string dtd = "<!DOCTYPE r [<!ATTLIST e";
                      for (int i = 0; i < 1000; ++i)
                          dtd += " d" + std::to_string(i) + " CDATA 'x'";
                      std::string tags;
                      for (int i = 0; i < 200; ++i)
                          tags += "<e/>";
                      return dtd + ">]><r>" + tags + "</r>";
                  }(),
                  "so many default attributes"}),
    testsupport::CaseName());

// A Write that would build a start tag past the limit is refused, so that every saved file
// opens again; a value of an attribute already there still changes.
TEST(AttributeLimitOfWrites, StopsAtTheLimit) {
    LoadedDocument loaded("<r" + Attributes(kMaxAttributesPerTag) + "/>");
    IXMLNode root = loaded.doc.DocumentElement();
    testsupport::ExpectThrowWithMessage<EOleException>([&] { root.SetAttribute("one", "more"); },
                                                       testing::HasSubstr("10000 attributes"));
    root.SetAttribute("a0", "changed");
    loaded.doc.SaveToFile(loaded.path);
    LoadedDocument again(testsupport::ReadFile(loaded.path));
    EXPECT_EQ(again.doc.DocumentElement().GetAttribute("a0"), "changed");
}

// The parser reads the file in chunks of its own choosing: where they end must not change what
// the counter finds, also inside the constructs it passes over at once.
TEST(AttributeCounting, FindsTheSameTagWhereverTheBytesAreCut) {
    const std::string hidden = "<x" + Attributes(kMaxAttributesPerTag + 1) + "/>";
    const std::string disguises = "<r>\n<!--" + hidden + "-- ->-->\n<![CDATA[" + hidden +
                                  "]]]>]]>\n<?pi " + hidden + "?>\n<e a='" + hidden + "'/>\n";
    for (const std::uint32_t attributes : {kMaxAttributesPerTag, kMaxAttributesPerTag + 1}) {
        const std::string bytes = disguises + "<big" + Attributes(attributes) + "/></r>";
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{7}, std::size_t{4096}, bytes.size()}) {
            detail::AttributeCounter counter;
            for (std::size_t at = 0; at < bytes.size() && counter.Feed(bytes.substr(at, chunk));
                 at += chunk) {
            }
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            EXPECT_EQ(counter.Exceeded(), attributes > kMaxAttributesPerTag);
            if (counter.Exceeded()) {
                EXPECT_EQ(counter.ElementName(), "big");
                EXPECT_EQ(counter.Line(), 6u);
            }
        }
    }
}

// The cheap screen that spares most files the exact count: it lets through tags under the
// limit however many the file has, and gives up on one past it wherever the bytes are cut.
TEST(AttributeScreening, GivesUpOnlyWhereATagMayBePastTheLimit) {
    const auto tagWith = [](std::uint32_t attributes) {
        std::string tag = "<e";
        for (std::uint32_t i = 0; i < attributes; ++i)
            tag += " a" + std::to_string(i) + "='1'";
        return tag + "/>";
    };
    std::string manyTags = "<r>";
    for (int i = 0; i < 300; ++i)
        manyTags += tagWith(100);
    manyTags += "</r>";
    const std::string oneBigTag = "<r>" + tagWith(kMaxAttributesPerTag + 1) + "</r>";
    for (const std::size_t chunk : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 16}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        const auto screens = [chunk](const std::string& bytes) {
            detail::AttributeCounter counter;
            for (std::size_t at = 0; at < bytes.size(); at += chunk)
                if (!counter.Screens(std::string_view(bytes).substr(at, chunk)))
                    return false;
            return true;
        };
        EXPECT_TRUE(screens(manyTags));
        EXPECT_FALSE(screens(oneBigTag));
    }
}
