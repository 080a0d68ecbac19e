#include "edit/ContentRecords.h"

namespace xmldoc::detail {

std::size_t ChildCount(DocumentState& doc, Node* parent) {
    MakeContent(doc, parent);
    return doc.ChildCount(parent);
}

Node* ChildAt(DocumentState& doc, Node* parent, std::size_t index) {
    MakeContent(doc, parent);
    return doc.ChildAt(parent, index);
}

const DocumentState::ChildIndex* ChildIndexOf(DocumentState& doc, Node* parent) {
    // Only children in the bytes may hold elements; text in the bytes stays.
    MakeChildren(doc, parent);
    return doc.IndexFor(parent);
}

} // namespace xmldoc::detail
