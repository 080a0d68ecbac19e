// An edit whose memory runs out part way: whatever the tree holds afterwards, a save writes it,
// and the file it writes loads back as that tree. Each edit runs once for every allocation it
// makes, that allocation failing. A binary of its own, as it replaces operator new.
#include "CaseName.h"
#include "LoadedDocument.h"
#include "xmldoc/XMLDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// The allocation to fail, counted down; negative for none.
long allocationsBeforeFailure = -1;

} // namespace

// The replacements are a pair, malloc and free, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0)
        --allocationsBeforeFailure;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

using namespace xmldoc;

namespace {

// Formatting as the file wrote it, text to move, an element with a namespace to move, and
// content that stays in the file's bytes until used.
const char* const kDocument = "<r xmlns:p=\"urn:p\">\n"
                              "  <a k=\"1\">\n"
                              "    <b/>\n"
                              "  </a>\n"
                              "  <t>moved</t>\n"
                              "  <p:e p:x=\"2\"><p:f/></p:e>\n"
                              "</r>\n";

// An edit finds its nodes first, then calls start(), which lets allocations fail from there
// on, and makes its change.
using Start = std::function<void()>;

struct EditCase {
    const char* name;
    std::function<void(IXMLNode root, const Start& start)> edit;
    const char* document = kDocument;
    // The list whose count is taken at start(), and must be right after the edit; else none.
    std::function<IXMLNode(IXMLNode root)> counted = nullptr;
};

IXMLNode Child(const IXMLNode& parent, std::size_t index) {
    return parent.ChildNodes().Get(index);
}

// Counted from a copy, which no cache of the document's serves.
std::size_t WalkedCount(const IXMLNode& node) {
    return node.CloneNode(true).ChildNodes().Count();
}

// Adds node, found before start(), to list.
void Add(IXMLNodeList list, const IXMLNode& node, const Start& start) {
    start();
    list.Add(node);
}

const EditCase kEdits[] = {
    {"ClearTheChildren",
     [](IXMLNode root, const Start& start) {
         IXMLNodeList children = Child(root, 0).ChildNodes();
         start();
         children.Clear();
     },
     kDocument, [](IXMLNode root) { return Child(root, 0); }},
    {"MoveText",
     [](IXMLNode root, const Start& start) {
         Add(Child(root, 0).ChildNodes(), Child(Child(root, 1), 0), start);
     },
     kDocument, [](IXMLNode root) { return Child(root, 0); }},
    {"MoveAnElementOutOfItsNamespace",
     [](IXMLNode root, const Start& start) {
         Add(Child(root, 0).ChildNodes(), Child(Child(root, 2), 0), start);
     }},
    {"AddAChild",
     [](IXMLNode root, const Start& start) {
         IXMLNode a = Child(root, 0);
         start();
         a.AddChild("n").SetAttribute("v", "1");
     },
     kDocument, [](IXMLNode root) { return Child(root, 0); }},
    {"CopyADeepClone",
     [](IXMLNode root, const Start& start) {
         IXMLNode a = Child(root, 0);
         IXMLNodeList t = Child(root, 1).ChildNodes();
         start();
         t.Add(a.CloneNode(true));
     },
     kDocument, [](IXMLNode root) { return Child(root, 1); }},
    {"SetAnAttribute",
     [](IXMLNode root, const Start& start) {
         IXMLNode b = Child(Child(root, 0), 0);
         start();
         b.SetAttribute("p:y", "3");
     }},
    {"ClearTheAttributes",
     [](IXMLNode root, const Start& start) {
         IXMLNodeList attributes = Child(root, 2).AttributeNodes();
         start();
         attributes.Clear();
     }},
    // A cloned attribute whose namespace its new element must declare (names long enough to
    // take memory of their own).
    {"AddAnAttributeInANamespaceNotInScope",
     [](IXMLNode root, const Start& start) {
         const IXMLNode attribute = Child(root, 0).AttributeNodes().Get(1).CloneNode(false);
         Add(Child(root, 1).AttributeNodes(), attribute, start);
     },
     "<r><a xmlns:p=\"urn:a-namespace-name-of-some-length\" "
     "p:an-attribute-name-of-some-length=\"1\"/><b/></r>"},
};

class AllocationFailure : public testing::TestWithParam<EditCase> {};

TEST_P(AllocationFailure, LeavesATreeThatASaveWritesWhole) {
    const EditCase& c = GetParam();
    bool failed = true;
    for (long n = 0; failed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        ASSERT_LT(n, 5000) << "the edit never ends without a failure";
        testsupport::LoadedDocument loaded(c.document);
        const IXMLNode root = loaded.doc.DocumentElement();
        const std::string before = loaded.doc.CanonicalForm();
        IXMLNode counted;
        failed = false;
        try {
            c.edit(root, [&] {
                if (c.counted) {
                    counted = c.counted(root);
                    static_cast<void>(counted.ChildNodes().Count());
                }
                allocationsBeforeFailure = n;
            });
        } catch (const std::exception&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        // First, before another list's count takes the cache's place.
        if (counted) {
            EXPECT_EQ(counted.ChildNodes().Count(), WalkedCount(counted)) << "a stale count";
        }
        const std::string tree = loaded.doc.CanonicalForm();
        if (tree != before) {
            EXPECT_TRUE(loaded.doc.Modified()) << "changed, and not marked modified";
        }
        std::string saved;
        ASSERT_NO_THROW(saved = loaded.doc.SaveToString());
        testsupport::LoadedDocument again(saved);
        ASSERT_EQ(again.doc.CanonicalForm(), tree) << "saved:\n" << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, AllocationFailure, testing::ValuesIn(kEdits),
                         testsupport::CaseName());

} // namespace
