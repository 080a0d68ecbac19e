// Real files with very large values, sections or depth open, take a write and save with every
// other byte as it was.
#include "CaseName.h"
#include "LoadedDocument.h"
#include "TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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
        LargeCase{"hundredThousandLevels", Repeat("<a>", 100'000) + Repeat("</a>", 100'000)},
        // Past a long run of '=' the attribute count looks again from the start, on load and
        // on the save's read-back: the crowded tag in the comment is no tag.
        LargeCase{"crowdedTagInACommentAfterManyEquals",
                  "<!--" + Repeat("x=1 ", 20'000) + "<y" + Repeat(" a='1'", 20'000) + "/>-->"}),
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

// Loads path with the address space limited just above what the process uses: exits 0 after
// printing the refusal's message, 1 when the load went otherwise.
[[noreturn]] void LoadWithLittleMemory(const std::string& path) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const auto inUse = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize());
    const rlimit limit{inUse + (rlim_t{32} << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
        TXMLDocument doc;
        doc.LoadFromFile(path);
    } catch (const EDOMParseError& error) {
        std::fputs(error.what(), stderr);
        std::_Exit(0);
    } catch (...) {
    }
    std::_Exit(1);
}

// A file that does not fit in the memory left is refused in words, not with the allocator's
// name.
TEST(LargeFiles, NotEnoughMemoryIsSaidInWords) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer needs far more address space than the limit leaves";
#else
    testsupport::TempDir dir;
    const std::string path = (dir.Path() / "big.xml").string();
    testsupport::WriteFile(path, "<r>" + std::string(64'000'000, 't') + "</r>");
    EXPECT_EXIT(LoadWithLittleMemory(path), testing::ExitedWithCode(0),
                "There is not enough memory to open \".*big.xml\"");
#endif
}

namespace {

// Latin-1 text as UTF-16LE: each byte is one code unit.
std::string Utf16LittleEndian(const std::string& latin1) {
    std::string result;
    result.reserve(latin1.size() * 2);
    for (const char c : latin1) {
        result += c;
        result += '\0';
    }
    return result;
}

struct EncodedCase {
    const char* name;
    std::string (*encode)(const std::string& latin1);
    const char* declared;
};

class LargeEncodedFiles : public testing::TestWithParam<EncodedCase> {};

} // namespace

// A root child of several megabytes in an encoding other than UTF-8 is written out in blocks,
// and the two-byte characters cut at each block's end come out whole.
TEST_P(LargeEncodedFiles, AKeptChildLongerThanTheWritersBlockSavesByteForByte) {
    const EncodedCase& c = GetParam();
    const std::string head =
        std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>\n<r";
    const std::string body = "><c>x" + std::string(3'000'001, '\xE9') + "</c></r>\n";
    const std::string bom = c.encode == Utf16LittleEndian ? "\xFF\xFE" : "";
    LoadedDocument loaded(bom + c.encode(head + body));
    loaded.doc.DocumentElement().SetAttribute("w", "1");
    loaded.doc.SaveToFile(loaded.path);
    const std::string saved = testsupport::ReadFile(loaded.path);
    const std::string expected = bom + c.encode(head + " w=\"1\"" + body);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, LargeEncodedFiles,
                         testing::Values(EncodedCase{"latin1",
                                                     [](const std::string& text) { return text; },
                                                     "ISO-8859-1"},
                                         EncodedCase{"utf16", Utf16LittleEndian, "UTF-16"}),
                         testsupport::CaseName());
