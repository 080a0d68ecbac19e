#include "load/ReadAgain.h"

#include "tree/ContentView.h"

#include <string>
#include <string_view>
#include <utility>

namespace xmldoc::detail {
namespace {

// The document's text up to the end of the root's start tag: the declarations of entities and
// namespaces that the root's content is read with.
std::string_view BeforeRootContent(const DocumentState& doc, const Node* root) {
    const std::string_view rootTag = doc.StartTag(root);
    return doc.file.text.substr(
        0, static_cast<std::size_t>(rootTag.data() + rootTag.size() - doc.file.text.data()));
}

} // namespace

Source ChildrenReadAgain(const DocumentState& doc, const Node* root, const Node* only) {
    return Source::PartsReadAgain(
        BeforeRootContent(doc, root),
        [&doc, only, next = only != nullptr ? only : root->first,
         rootEnd = "</" + std::string(root->name->qualified) + ">",
         ended = false]() mutable -> std::string_view {
            if (only == nullptr)
                while (next != nullptr && !ContentView(doc, *next).ChildrenInBytes())
                    next = next->next;
            if (next != nullptr) {
                const Node* child = std::exchange(next, only != nullptr ? nullptr : next->next);
                return doc.Text(child->original);
            }
            if (ended)
                return {};
            ended = true;
            return rootEnd;
        },
        doc.file.bytes.size());
}

} // namespace xmldoc::detail
