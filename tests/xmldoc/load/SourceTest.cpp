// What the parser reads from: a file is read ahead in chunks, and a chunk is not the document, so
// a fault found in it is placed by line but quoted from nothing but the whole document.
#include "TempDir.h"
#include "load/AttributeLimit.h"
#include "save/SaveCheck.h"
#include "shared/FileIO.h"
#include "xmldoc/Errors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace xmldoc;
using namespace xmldoc::detail;

namespace {

// A tag past the attribute limit on line 4, read in the file's second chunk: the chunk begins
// inside the long comment of line 2, so that its own fourth line is another one.
std::string OverTheLimitAfterTheFirstChunk() {
    std::string bytes = "<r>\n<!--" + std::string(300'000, 'x') + "-->\n<c/>\n<b";
    for (std::uint32_t i = 0; i <= kMaxAttributesPerTag; ++i)
        bytes += " a" + std::to_string(i) + "=\"\"";
    return bytes + "/>\n</r>\n";
}

TEST(SourceOfAFile, QuotesNoLineOfTheChunkAtHand) {
    testsupport::TempDir dir;
    const std::string path = dir.File("saved.xml");
    const std::string bytes = OverTheLimitAfterTheFirstChunk();
    testsupport::WriteFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
        SummarizeSavedFromStart(fd, path, bytes.size());
        ADD_FAILURE() << "a tag past the attribute limit was read";
    } catch (const EDOMParseError& error) {
        EXPECT_EQ(error.Line(), 4);
        EXPECT_EQ(error.SrcText(), "") << "quoted from the chunk, not the document";
        EXPECT_NE(error.Reason().find("attributes"), std::string::npos) << error.Reason();
    }
    ::close(fd);
}

TEST(SourceOfTheDocument, QuotesTheLineOfTheFault) {
    const std::string bytes = OverTheLimitAfterTheFirstChunk();
    try {
        SummarizeSaved(bytes, bytes.size());
        ADD_FAILURE() << "a tag past the attribute limit was read";
    } catch (const EDOMParseError& error) {
        EXPECT_EQ(error.Line(), 4);
        EXPECT_TRUE(error.SrcText().starts_with("<b a0")) << error.SrcText();
    }
}

} // namespace
