#pragma once

#include "tree/Tree.h"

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
void AttachChild(DocumentState& doc, Node* parent, Node* child, Arrival arrival);

// A new or cloned attribute joins element's start tag, in place of replaced (an attribute of
// the same name, or null), and the element is edited (AttributeEdited).
void AttachAttribute(DocumentState& doc, Node* element, Attr* attr, const Attr* replaced);
// After an edit of an element's attribute of this name: the start tag is written anew, and an
// xml:space attribute changes what the whitespace below it reads as.
void AttributeEdited(DocumentState& doc, Node* element, const QName* name);

} // namespace xmldoc::detail
