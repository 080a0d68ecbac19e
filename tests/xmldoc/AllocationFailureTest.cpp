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

struct EditCase {
    const char* name;
    std::function<void(IXMLNode root)> edit;
};

IXMLNode Child(const IXMLNode& parent, std::size_t index) {
    return parent.ChildNodes().Get(index);
}

const EditCase kEdits[] = {
    {"ClearTheChildren", [](IXMLNode root) { Child(root, 0).ChildNodes().Clear(); }},
    {"MoveText",
     [](IXMLNode root) { Child(root, 0).ChildNodes().Add(Child(Child(root, 1), 0)); }},
    {"MoveAnElementOutOfItsNamespace",
     [](IXMLNode root) { Child(root, 0).ChildNodes().Add(Child(Child(root, 2), 0)); }},
    {"AddAChild", [](IXMLNode root) { Child(root, 0).AddChild("n").SetAttribute("v", "1"); }},
    {"CopyADeepClone",
     [](IXMLNode root) { Child(root, 1).ChildNodes().Add(Child(root, 0).CloneNode(true)); }},
    {"SetAnAttribute", [](IXMLNode root) { Child(Child(root, 0), 0).SetAttribute("p:y", "3"); }},
    {"ClearTheAttributes", [](IXMLNode root) { Child(root, 2).AttributeNodes().Clear(); }},
};

class AllocationFailure : public testing::TestWithParam<EditCase> {};

TEST_P(AllocationFailure, LeavesATreeThatASaveWritesWhole) {
    bool failed = true;
    for (long n = 0; failed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        ASSERT_LT(n, 5000) << "the edit never ends without a failure";
        testsupport::LoadedDocument loaded(kDocument);
        const IXMLNode root = loaded.doc.DocumentElement();
        failed = false;
        allocationsBeforeFailure = n;
        try {
            GetParam().edit(root);
        } catch (const std::exception&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        const std::string tree = loaded.doc.CanonicalForm();
        std::string saved;
        ASSERT_NO_THROW(saved = loaded.doc.SaveToString());
        testsupport::LoadedDocument again(saved);
        ASSERT_EQ(again.doc.CanonicalForm(), tree) << "saved:\n" << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, AllocationFailure, testing::ValuesIn(kEdits),
                         testsupport::CaseName());

} // namespace
