// The records' compact links and formatting: the last child kept through the first, and the
// whitespace a loaded node stands in read from the file unless something placed other.
#include "TempDir.h"
#include "load/Parser.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>

using namespace xmldoc;
using namespace xmldoc::detail;

namespace {

std::shared_ptr<DocumentState> Load(const testsupport::TempDir& dir, const std::string& xml) {
    testsupport::WriteFile(dir.File("doc.xml"), xml);
    return LoadDocument(dir.File("doc.xml"), nullptr, ChildContent::Built);
}

// The list as its links give it, forwards and back, checked against each other.
std::list<const Node*> Siblings(const Node* parent) {
    std::list<const Node*> forwards;
    for (const Node* child = parent->first; child != nullptr; child = child->next) {
        EXPECT_EQ(child->parent, parent);
        forwards.push_back(child);
    }
    std::list<const Node*> backwards;
    for (const Node* child = parent->Last(); child != nullptr; child = child->Prev())
        backwards.push_front(child);
    EXPECT_EQ(forwards, backwards);
    return forwards;
}

TEST(Records, ChildLinksStayRightThroughAppendsInsertsAndUnlinks) {
    const testsupport::TempDir dir;
    const auto doc = Load(dir, "<r/>");
    Node* parent = doc->RootElement();
    std::list<const Node*> model;
    std::vector<Node*> made;
    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
        const auto pick = [&]() -> Node* {
            auto at = model.begin();
            std::advance(at, static_cast<long>(random() % model.size()));
            return const_cast<Node*>(*at);
        };
        const unsigned what = model.empty() ? 0 : random() % 4;
        if (what <= 1) {
            Node* node = doc->NewNode(NodeKind::Element);
            made.push_back(node);
            if (what == 0) {
                DocumentState::Append(parent, node);
                model.push_back(node);
            } else {
                Node* next = pick();
                DocumentState::InsertBefore(next, node);
                model.insert(std::find(model.begin(), model.end(), next), node);
            }
        } else {
            Node* gone = pick();
            DocumentState::Unlink(gone);
            model.remove(gone);
            EXPECT_EQ(gone->parent, nullptr);
            EXPECT_EQ(gone->Prev(), nullptr);
            EXPECT_EQ(gone->next, nullptr);
        }
        ASSERT_EQ(Siblings(parent), model) << "after step " << step;
    }
}

TEST(Records, FormattingAsWrittenIsReadFromTheFileAndPlacedFormattingIsKept) {
    const testsupport::TempDir dir;
    const auto doc = Load(dir, "<r>\n  <a>\n    <b/>\n  </a>&#10;<c/>\n</r>");
    Node* a = doc->RootElement()->first;
    Node* b = a->first;
    Node* c = a->next;
    ASSERT_EQ(c->name->qualified, "c");
    const auto text = [&](TextRef ref) { return std::string(doc->Text(ref)); };
    EXPECT_EQ(text(doc->LeadingSpace(a)), "\n  ");
    EXPECT_EQ(text(doc->ClosingSpace(a)), "\n  ");
    EXPECT_EQ(text(doc->LeadingSpace(b)), "\n    ");
    EXPECT_TRUE(a->leadingAsWritten && a->closingAsWritten && b->leadingAsWritten);
    // A reference is no whitespace in the file: that formatting is kept apart.
    EXPECT_EQ(text(doc->LeadingSpace(c)), "&#10;");
    EXPECT_FALSE(c->leadingAsWritten);
    EXPECT_EQ(doc->placedSpacing.size(), 1u) << "formatting as written costs no entry";

    // Placed: kept apart, and given back as the file wrote it once it is that again.
    const TextRef written = doc->LeadingSpace(a);
    doc->SetLeadingSpace(a, doc->Keep("\n\t"));
    EXPECT_EQ(text(doc->LeadingSpace(a)), "\n\t");
    EXPECT_EQ(text(doc->ClosingSpace(a)), "\n  ");
    doc->SetLeadingSpace(a, written);
    EXPECT_TRUE(a->leadingAsWritten);
    EXPECT_EQ(doc->placedSpacing.size(), 1u);
    // Clearing one part keeps the other as written, with no entry to make (and none to fail).
    doc->SetClosingSpace(a, {});
    EXPECT_EQ(text(doc->ClosingSpace(a)), "");
    EXPECT_EQ(text(doc->LeadingSpace(a)), "\n  ");
    EXPECT_EQ(doc->placedSpacing.size(), 1u);
    doc->SetClosingSpace(a, written); // not what the file wrote before a's end tag
    EXPECT_EQ(text(doc->ClosingSpace(a)), "\n  ");
    EXPECT_EQ(doc->placedSpacing.size(), 2u);

    // A new original text leaves the formatting as it was.
    const TextRef before = doc->LeadingSpace(b);
    doc->SetOriginal(b, doc->Keep("<b/>"));
    EXPECT_EQ(text(doc->LeadingSpace(b)), text(before));
    doc->SetSpaces(b, {}, {});
    EXPECT_EQ(text(doc->LeadingSpace(b)), "");

    // A clone takes it as its source has it, as written or placed.
    Node* copy = doc->NewNode(NodeKind::Element);
    doc->CopyLayout(copy, a);
    EXPECT_EQ(text(doc->ClosingSpace(copy)), "\n  ");
    doc->SetClosingSpace(a, doc->Keep(" "));
    Node* second = doc->NewNode(NodeKind::Element);
    doc->CopyLayout(second, a);
    EXPECT_EQ(text(doc->ClosingSpace(second)), " ");
}

} // namespace
