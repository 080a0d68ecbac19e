// Real files with very large values, sections or depth open, take a write and save with every
// other byte as it was.
#include "CaseName.h"
#include "LoadedDocument.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using testsupport::LoadedDocument;

namespace {

std::string Repeat(const std::string& text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

constexpr std::size_t kTwelveMegabytes = 12'000'000;

struct LargeCase {
    const char* name;
    std::string rootContent; // after "<r>", before "</r>"
    std::string rootAttributes = {};
};

class LargeFiles : public testing::TestWithParam<LargeCase> {};

} // namespace

TEST_P(LargeFiles, OpenTakeAWriteAndSaveTheRestByteForByte) {
    const LargeCase& c = GetParam();
    LoadedDocument loaded("<r" + c.rootAttributes + ">" + c.rootContent + "</r>\n");
    loaded.doc.DocumentElement().SetAttribute("w", "1");
    loaded.doc.SaveToFile(loaded.path);
    const std::string expected = "<r" + c.rootAttributes + " w=\"1\">" + c.rootContent + "</r>\n";
    // Compared by size and ends first, so that a failure does not print megabytes.
    const std::string saved = testsupport::ReadFile(loaded.path);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
    LoadedDocument again(saved);
    EXPECT_EQ(again.doc.DocumentElement().GetAttribute("w"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeFiles,
    testing::Values(
        // An image embedded in an attribute, as in SVG files.
        LargeCase{"attributeValue", "<image/>",
                  " href=\"data:image/png;base64," + std::string(kTwelveMegabytes, 'A') + "\""},
        LargeCase{"cdataSection", "<![CDATA[" + std::string(kTwelveMegabytes, 'c') + "]]>"},
        LargeCase{"comment", "<!--" + std::string(kTwelveMegabytes, 'm') + "-->"},
        LargeCase{"text", std::string(kTwelveMegabytes, 't')},
        LargeCase{"processingInstruction", "<?data " + std::string(kTwelveMegabytes, 'p') + "?>"},
        LargeCase{"hundredThousandLevels", Repeat("<a>", 100'000) + Repeat("</a>", 100'000)}),
    testsupport::CaseName());

// A tree built through the API to any depth saves, loads again, has a canonical form and
// copies: no walk recurses once per level, and adding a child costs nothing per level above it.
TEST(LargeTrees, AMillionLevelsBuiltByHand) {
    constexpr int kLevels = 1'000'000;
    LoadedDocument loaded("<r/>");
    IXMLNode node = loaded.doc.DocumentElement();
    for (int level = 0; level < kLevels; ++level)
        node = node.AddChild("a");
    node.SetAttribute("deepest", "1");
    loaded.doc.SaveToFile(loaded.path);
    LoadedDocument again(testsupport::ReadFile(loaded.path));
    EXPECT_EQ(again.doc.CanonicalForm(), loaded.doc.CanonicalForm());
    IXMLNode copy = again.doc.DocumentElement().AddChild("copy");
    copy.ChildNodes().Add(again.doc.DocumentElement().ChildNodes()[0].CloneNode(true));
    again.doc.SaveToFile(again.path);
    // The copy holds the chain as the first save wrote it, inside the root.
    const std::string first = testsupport::ReadFile(loaded.path);
    ASSERT_TRUE(first.starts_with("<r>") && first.ends_with("</r>"));
    const std::string chain = first.substr(3, first.size() - 7);
    EXPECT_TRUE(testsupport::ReadFile(again.path) ==
                "<r>" + chain + "<copy>" + chain + "</copy></r>");
}
