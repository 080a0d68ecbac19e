// The check before a save replaces a file: the bytes must load again and hold the elements and
// attributes of the tree they were written from, not merely be well-formed.
#include "CaseName.h"
#include "Parser.h"
#include "Serializer.h"
#include "TempDir.h"
#include "xmldoc/Errors.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using namespace xmldoc::detail;

namespace {

struct MisplacedCase {
    const char* name;
    std::string bytes;
};

class SaveCheck : public testing::TestWithParam<MisplacedCase> {};

ContentSummary SummaryOfSaved(const std::string& bytes) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("doc.xml"), bytes);
    const auto doc = LoadDocument(dir.File("doc.xml"));
    std::string saved;
    OutputSink sink(saved);
    const ContentSummary summary = Serialize(*doc, sink);
    CheckParses(saved, summary); // what the serialiser wrote passes
    return summary;
}

} // namespace

TEST_P(SaveCheck, RefusesBytesThatHoldSomethingElse) {
    const ContentSummary summary = SummaryOfSaved(
        "<!DOCTYPE r [<!ENTITY e \"<x/>\">]><r a=\"1\" xmlns:p=\"urn:p\"><p:c b=\"2\"/>&e;</r>");
    EXPECT_THROW(CheckParses(GetParam().bytes, summary), EDOMParseError) << GetParam().bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveCheck,
    testing::Values(
        MisplacedCase{"attributeMovedToAChild", "<r xmlns:p=\"urn:p\"><p:c a=\"1\" b=\"2\"/></r>"},
        MisplacedCase{"attributeLost", "<r xmlns:p=\"urn:p\"><p:c b=\"2\"/></r>"},
        MisplacedCase{"elementRenamed", "<r a=\"1\" xmlns:p=\"urn:p\"><p:d b=\"2\"/></r>"},
        MisplacedCase{"entityExpandedIntoTheDocument",
                      "<r a=\"1\" xmlns:p=\"urn:p\"><p:c b=\"2\"/><x/></r>"},
        MisplacedCase{"notWellFormed", "<r a=\"1\" xmlns:p=\"urn:p\"><p:c b=\"2\"></r>"}),
    testsupport::CaseName());
