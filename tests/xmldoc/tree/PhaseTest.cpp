// The document's phases: what the loader leaves, what an edit and a save change of them, and
// what the serialiser finds of the file's writing without writing it into the document.
#include "CaseName.h"
#include "TempDir.h"
#include "load/Parser.h"
#include "save/FileReplacement.h"
#include "save/Serializer.h"
#include "save/WritingStyle.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using namespace xmldoc::detail;

namespace {

using Phase = DocumentState::Phase;

struct PhaseCase {
    const char* name;
    std::string document;
    char quote; // the file's writing style
    WritingStyle::Empty empty;
};

const PhaseCase kPhaseCases[] = {
    {"Utf8", "<r a=\"1\"><c/><c/></r>", '"', WritingStyle::Empty::Slash},
    {"SingleQuotesAndEndTags", "<r a='1'><c b='2'></c><c></c></r>", '\'',
     WritingStyle::Empty::EndTag},
    {"OtherEncoding",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a='\xE9'><c /><c /></r>", '\'',
     WritingStyle::Empty::SpaceSlash},
    // Nothing says: double quotes and "<x/>".
    {"NoAttributesNorEmptyElements", "<r>\n<c>t</c></r>", '"', WritingStyle::Empty::Slash},
};

class Phases : public testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, LoadPlacesEditsEditAndSavesChangeNothingOfThem) {
    const PhaseCase& c = GetParam();
    const testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("doc.xml"), c.document);
    for (const ChildContent content : {ChildContent::Implied, ChildContent::Built}) {
        SCOPED_TRACE(content == ChildContent::Implied ? "implied" : "built");
        const std::shared_ptr<DocumentState> doc =
            LoadDocument(dir.File("doc.xml"), nullptr, content);
        EXPECT_TRUE(doc->InPhase(Phase::Placed));
        EXPECT_TRUE(doc->layoutKnown);
        EXPECT_FALSE(doc->Saving());
        const WritingStyle style = FileWritingStyle(*doc);
        EXPECT_EQ(style.quote, c.quote);
        EXPECT_EQ(style.empty, c.empty);

        // As an edit of the start tag does: its attributes get their records first.
        doc->Attributes(doc->RootElement());
        doc->Edited(doc->RootElement(), DocumentState::Edit::StartTag);
        EXPECT_TRUE(doc->InPhase(Phase::Edited));
        EXPECT_TRUE(doc->modified);
        SaveToFile(*doc, dir.File("saved.xml"), nullptr, nullptr);
        EXPECT_TRUE(doc->InPhase(Phase::Edited));
        EXPECT_FALSE(doc->Saving());
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, Phases, testing::ValuesIn(kPhaseCases),
                         testsupport::CaseName());

TEST(Phases, SavingLastsAsLongAsItsMark) {
    const testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("doc.xml"), "<r/>");
    const std::shared_ptr<DocumentState> doc = LoadDocument(dir.File("doc.xml"), nullptr);
    {
        const SavingPhase saving(*doc);
        EXPECT_TRUE(doc->Saving());
        EXPECT_TRUE(doc->PhaseHolds());
    }
    EXPECT_FALSE(doc->Saving());
}

// A debug build stops where code runs in the wrong phase; a release build goes on.
TEST(Phases, ADebugBuildStopsWhatRunsInTheWrongPhase) {
    const testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("doc.xml"), "<r a='1'><c/></r>");
    const std::shared_ptr<DocumentState> doc = LoadDocument(dir.File("doc.xml"), nullptr);
    Node* root = doc->RootElement();
    ASSERT_TRUE(root->attrsImplied);
    EXPECT_DEBUG_DEATH(
        {
            const SavingPhase saving(*doc);
            doc->MakeImpliedAttributes(root);
        },
        "a save makes no records");
    EXPECT_DEBUG_DEATH(doc->LayoutPlaced(true), "the layout is placed once");
}

// A new attribute takes the file's quote and a new empty element its form; asked twice, the
// serialiser finds the same, as it keeps nothing in the document.
TEST(Phases, EachSaveWritesInTheFilesStyle) {
    const testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("doc.xml"), "<r a='1'><c></c><c></c></r>");
    const std::shared_ptr<DocumentState> doc = LoadDocument(dir.File("doc.xml"), nullptr);
    Node* root = doc->RootElement();
    doc->InsertAttr(root, doc->NewAttr(doc->Name("b", ""), doc->Keep("2"), false));
    doc->Edited(root, DocumentState::Edit::StartTag);
    const std::string once = SerializeToString(*doc);
    EXPECT_NE(once.find("<r a='1' b='2'>"), std::string::npos) << once;
    EXPECT_EQ(SerializeToString(*doc), once);
}

} // namespace
