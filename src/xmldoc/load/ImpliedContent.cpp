/*
 * Picks, for each element, between reading implied children again and making its implied text a
 * record; the whole-document pass needs only the first.
 */
#include "load/ImpliedContent.h"

#include "load/Parser.h"

namespace xmldoc::detail {

void ReadContentIntoRecords(DocumentState& doc, Node* element, const ReadProgress* progress) {
    if (element->childrenImplied) {
        ReadChildrenAgain(doc, element, progress);
        return;
    }
    doc.MakeImpliedText(element);
}

void ReadAllContentIntoRecords(DocumentState& doc) {
    Node* root = doc.RootElement();
    // The flag spares a walk over the root's children when none left content implied.
    if (!doc.hasImpliedChildren || root == nullptr)
        return;
    // Only the root's children leave theirs implied.
    for (Node* child = root->first; child != nullptr; child = child->next)
        if (child->childrenImplied)
            ReadContentIntoRecords(doc, child);
}

} // namespace xmldoc::detail
