#pragma once

#include "tree/Tree.h"

#include <cstdint>
#include <string>

namespace xmldoc::detail {

// Where a node that an edit attaches comes from.
enum class Arrival {
    New,    // made by the edit: it takes the whitespace of the children before it
    Cloned, // a clone not in use, its namespaces declared at its top when it was made
    Moved,  // taken from its place in the document
};

// Every edit that gives an element a child goes through here: the child, of the same document
// and not an ancestor of parent, is appended to parent's children. The parent's implied content
// is made; a moved node leaves its place; the whitespace around it is fitted to its new place
// and the namespaces of the names it brings are declared where they are not in scope; the
// parent is edited.
// A clone adds the replay of its references to the document's (RequireRoomForReplay), refused
// before anything changes.
void AttachChild(DocumentState& doc, Node* parent, Node* child, Arrival arrival);

// The characters that the entity references in subtree replay when it is part of the content.
std::uint64_t ReplayOf(const DocumentState& doc, const Node* subtree);
// Takes subtree's replay off the document's, as it leaves the content. Content that goes
// without being read (implied) takes nothing off, so the total errs only high.
void ForgetReplayOf(DocumentState& doc, const Node* subtree);
// Raises EOleException where the document's references, with added more characters of replay,
// would expand past the budget of the file as it was opened: the saved file would not load.
// what names the edit, up to the verb ("The copy of <A> would take").
void RequireRoomForReplay(const DocumentState& doc, std::uint64_t added, const std::string& what);

// A new or cloned attribute joins element's start tag, in place of replaced (an attribute of
// the same name, or null), and the element is edited (AttributeEdited).
void AttachAttribute(DocumentState& doc, Node* element, Attr* attr, const Attr* replaced);
// After an edit of an element's attribute of this name: the start tag is written anew, and an
// xml:space attribute changes what the whitespace below it reads as.
void AttributeEdited(DocumentState& doc, Node* element, const QName* name);

} // namespace xmldoc::detail
