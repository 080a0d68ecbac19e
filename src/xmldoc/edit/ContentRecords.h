#pragma once

#include "load/ImpliedContent.h"
#include "tree/ContentView.h"
#include "tree/Tree.h"

#include <cstddef>

namespace xmldoc::detail {

// Content as edits and handles reach it, the one way they make records: what an element's bytes
// still hold (implied text or children) is read into records first. Read-only walks, the
// serialiser's and the save check's, read such content from the bytes through ContentView and
// make none.

// The element's implied text node or children, made; before its children are changed, walked
// by position or searched by kind, or names below it are walked. progress: see
// ReadContentIntoRecords.
inline void MakeContent(DocumentState& doc, Node* element,
                        const ReadProgress* progress = nullptr) {
    ReadContentIntoRecords(doc, element, progress);
}
// Only the children the element's bytes hold, made: implied text stays in the bytes. Enough
// where the names below are walked but text is read as it is.
inline void MakeChildren(DocumentState& doc, Node* element) {
    if (ContentView(doc, *element).ChildrenInBytes())
        ReadContentIntoRecords(doc, element);
}

// The element's attribute records, where its start tag still holds them (attrsImplied);
// before an attribute is changed, added, removed or handed out.
inline void MakeAttributes(DocumentState& doc, Node* element) {
    doc.MakeImpliedAttributes(element);
}

// An element's children, counted; see DocumentState::ChildCount.
std::size_t ChildCount(DocumentState& doc, Node* parent);
// An element's child by position, null past the last; see DocumentState::ChildAt.
Node* ChildAt(DocumentState& doc, Node* parent, std::size_t index);
// The index of an element's children by name, or null; see DocumentState::IndexFor.
const DocumentState::ChildIndex* ChildIndexOf(DocumentState& doc, Node* parent);

// Calls visit on every element of the subtree, the root first, in document order, content
// left implied made as the walk reaches it.
template <typename Visit> void ForEachElementMade(DocumentState& doc, Node* root, Visit visit) {
    ForEachElement(root, [&doc, &visit](Node* element) {
        MakeContent(doc, element);
        visit(element);
    });
}

} // namespace xmldoc::detail
