#include "edit/Attach.h"

#include "edit/ContentRecords.h"
#include "edit/EditNamespaces.h"
#include "edit/EditSpacing.h"
#include "edit/Handles.h"
#include "xmldoc/Errors.h"

#include <algorithm>

namespace xmldoc::detail {

void AttachChild(DocumentState& doc, Node* parent, Node* child, Arrival arrival) {
    // A node moved within the document, or a new one, brings no references the total lacks.
    const std::uint64_t replay = arrival == Arrival::Cloned ? ReplayOf(doc, child) : 0;
    RequireRoomForReplay(doc, replay, "Adding this copy would take");
    doc.entityReplay += replay;
    MakeContent(doc, parent);
    if (arrival == Arrival::New)
        doc.SetLeadingSpace(child, SpaceBeforeNewChild(doc, parent));
    if (arrival == Arrival::Moved) {
        doc.Edited(child->parent, DocumentState::Edit::Children);
        DocumentState::Unlink(child);
    }
    DocumentState::Append(parent, child);
    // Reported at once: what follows may fail part way, and a save must write what the tree
    // then holds. A node moved from the same list changes positions in it.
    doc.Edited(parent,
               arrival == Arrival::Moved ? DocumentState::Edit::Children
                                         : DocumentState::Edit::Appended,
               child);
    if (TakeSpaceLeftAtTheEnd(doc, parent, child))
        doc.Edited(parent, DocumentState::Edit::Children);
    switch (arrival) {
    case Arrival::New:
        // Made for its place: its names are in scope and its whitespace fits.
        return;
    case Arrival::Cloned:
        child->unattachedClone = false;
        DropRedundantDeclarations(doc, child);
        break;
    case Arrival::Moved:
        // Namespaces declared above its old place are declared again where needed.
        if (child->kind == NodeKind::Element)
            DeclareWhatIsUsed(doc, child);
        break;
    }
    FitAppendedChild(doc, parent, child);
    FitSpaceToScope(doc, child);
}

std::uint64_t ReplayOf(const DocumentState& doc, const Node* subtree) {
    std::uint64_t replay = 0;
    if (doc.entityExpansions.empty())
        return replay;
    WalkSubtree(
        subtree,
        [&](const Node* node) {
            // Not among them: an external entity, which is never read.
            if (node->kind == NodeKind::EntityRef)
                if (const auto found =
                        doc.entityExpansions.find(std::string(node->name->qualified));
                    found != doc.entityExpansions.end())
                    replay += found->second;
            return node->kind == NodeKind::Element;
        },
        [](const Node*) {});
    return replay;
}

void ForgetReplayOf(DocumentState& doc, const Node* subtree) {
    doc.entityReplay -= std::min(doc.entityReplay, ReplayOf(doc, subtree));
}

void RequireRoomForReplay(const DocumentState& doc, std::uint64_t added, const std::string& what) {
    const std::uint64_t limit = ExpansionLimit(doc.file.bytes.size());
    if (added == 0 || doc.entityReplay + added <= limit)
        return;
    RefuseEdit(PastExpansionLimit(what + " the document's entity references to",
                                  doc.entityReplay + added, limit),
               DOM_E_VALUE_TOO_LARGE);
}

void AttachAttribute(DocumentState& doc, Node* element, Attr* attr, const Attr* replaced) {
    if (replaced != nullptr) {
        for (std::uint32_t i = element->declCount; i < element->AttrRecordCount(); ++i)
            if (element->tag.attrs.Items()[i] == replaced) {
                doc.RemoveAttrAt(element, i);
                break;
            }
    } else {
        RequireRoomForAnAttribute(element);
    }
    doc.InsertAttr(element, attr);
    attr->unattachedClone = false;
    AttributeEdited(doc, element, attr->name);
}

void AttributeEdited(DocumentState& doc, Node* element, const QName* name) {
    doc.Edited(element, DocumentState::Edit::StartTag);
    if (name->qualified == "xml:space")
        FitSpaceToScope(doc, element);
}

} // namespace xmldoc::detail
