/*
 * Gives one list type two behaviours, over a node's children or over its attributes, with FKind
 * choosing the branch in the methods. The list stores nothing but its owner's handle and that
 * kind, so nothing here needs refreshing after an edit. Lookups resolve the owner, have the part
 * of the tree they need made, and wrap the record they find in a new handle. Add tests the node it
 * is given before it changes names, values or links. Clear unlinks children from the front but
 * removes attributes from the back, keeping declarations that names still depend on.
 */
#include "edit/Attach.h"
#include "edit/ContentRecords.h"
#include "edit/EditNamespaces.h"
#include "edit/EditSpacing.h"
#include "edit/Handles.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "xmldoc/Errors.h"

#include <unordered_set>

namespace xmldoc {
namespace {

using detail::Attr;
using detail::DocumentState;
using detail::Node;
using detail::NodeImpl;
using detail::NodeKind;
using detail::RefuseEdit;

// Builds the exception and leaves the throw to the caller, so the compiler sees that control ends
// there.
EXMLDocError OutOfBounds(std::size_t index) {
    return EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
}

// Accepts null, so callers may test an owner before looking at its kind.
bool HasAttributes(const Node* node) {
    return node != nullptr && node->kind == NodeKind::Element;
}

} // namespace

// Children are counted for an owner of whatever kind, attributes only for an element. A null owner
// counts as 0, which Clear relies on to accept it quietly.
std::size_t IXMLNodeList::Count() const {
    const NodeImpl& impl = NodeImpl::Of(FOwner);
    if (impl.node == nullptr)
        return 0;
    if (FKind == Kind::Children)
        return detail::ChildCount(*impl.state, impl.node);
    if (!HasAttributes(impl.node))
        return 0;
    return detail::ContentView(*impl.state, *impl.node).AttributeCount();
}

// Unlike Count, this needs real attribute records to wrap, so they are made before the bounds
// check reads their number. The check must come before Items() is indexed, which has no check of
// its own here.
IXMLNode IXMLNodeList::Get(std::size_t index) const {
    const NodeImpl& impl = NodeImpl::Of(FOwner);
    if (impl.node == nullptr)
        throw OutOfBounds(index);
    DocumentState& state = *impl.state;
    if (FKind == Kind::Attributes) {
        if (!HasAttributes(impl.node))
            throw OutOfBounds(index);
        detail::MakeAttributes(state, impl.node);
        if (index >= impl.node->AttrRecordCount())
            throw OutOfBounds(index);
        return NodeImpl::Wrap(impl.state, impl.node->tag.attrs.Items()[index]);
    }
    Node* child = detail::ChildAt(state, impl.node, index);
    if (child == nullptr)
        throw OutOfBounds(index);
    return NodeImpl::Wrap(impl.state, child);
}

IXMLNode IXMLNodeList::FindNode(const std::string& name) const {
    const NodeImpl& impl = NodeImpl::Of(FOwner);
    Node* owner = impl.node;
    // A missing owner is an ordinary "not found" here, whereas Get raises for it.
    if (owner == nullptr || (FKind == Kind::Attributes && !HasAttributes(owner)))
        return {};
    const bool ownerNamed = owner->kind == NodeKind::Element;
    const std::string_view wantedUri = ownerNamed ? owner->name->uri : std::string_view();
    // Children share a few names, so the verdict on the last one is kept.
    const detail::QName* lastName = nullptr;
    // Means something only once lastName is set; a real name never equals the initial null, so the
    // first name is compared in full.
    bool lastNameMatches = false;
    const auto inWantedNamespace = [&](const detail::QName* qname) {
        // An owner in no namespace, or one that is not an element, sets no filter: entries of
        // every namespace pass.
        if (wantedUri.empty())
            return true;
        if (qname != lastName) {
            lastName = qname;
            lastNameMatches = detail::EqualsIgnoringAsciiCase(qname->uri, wantedUri);
        }
        return lastNameMatches;
    };
    // An element "p:item" answers to both "item" and "p:item". The namespace is tested last, so it
    // is compared only for entries whose name already fits.
    const auto matches = [&](const detail::QName* qname) {
        return (qname->local == name || qname->qualified == name) && inWantedNamespace(qname);
    };
    if (FKind == Kind::Attributes) {
        for (Attr* attr : impl.state->Attributes(owner))
            if (matches(attr->name))
                return NodeImpl::Wrap(impl.state, attr);
        return {};
    }
    // Every name in the document is interned, so among many children most are passed over by
    // comparing addresses: of the whole name, or of the local part of "prefix:local".
    DocumentState& state = *impl.state;
    // Made first: the names its children bring are interned then.
    detail::MakeChildren(state, owner);
    // For "p:item", local is "item" and the two addresses are looked up separately; for "item" the
    // parts have equal length and one lookup serves both. The lookups must follow MakeChildren, or
    // a name first seen in the children would be missed.
    const std::string_view local = detail::SplitQualifiedName(name).local;
    const char* whole = state.FindInterned(name);
    const char* localPart = local.size() == name.size() ? whole : state.FindInterned(local);
    // The address test only narrows the choice. Searching "q:item" lets "p:item" through because
    // both share the local part "item"; matches then rejects it, as neither "item" nor "p:item"
    // equals "q:item".
    const auto elementMatches = [&](const Node* child) {
        const detail::QName* qname = child->name;
        return (qname->local.data() == whole || qname->local.data() == localPart ||
                qname->qualified.data() == whole) &&
               matches(qname);
    };
    // Names of other nodes ("#text", a processing instruction's target) are found by a walk.
    const DocumentState::ChildIndex* index =
        !name.starts_with('#') ? detail::ChildIndexOf(state, owner) : nullptr;
    if (index != nullptr) {
        // A local part that was never interned belongs to no name in the document, so no element
        // can match.
        if (localPart == nullptr)
            return {};
        Node* found = index->Find(localPart, elementMatches);
        return found != nullptr ? NodeImpl::Wrap(impl.state, found) : IXMLNode();
    }
    detail::MakeContent(state, owner);
    for (Node* child = owner->first; child != nullptr; child = child->next) {
        // Nodes other than elements have no namespace, so they match only when the owner sets no
        // filter: "#text" is not found below an element that is in a namespace.
        const bool found = child->kind == NodeKind::Element
                               ? elementMatches(child)
                               : wantedUri.empty() && detail::OtherNodeName(child) == name;
        if (found)
            return NodeImpl::Wrap(impl.state, child);
    }
    return {};
}

void IXMLNodeList::Add(const IXMLNode& node) {
    const NodeImpl& ownerImpl = NodeImpl::Of(FOwner);
    const NodeImpl& impl = NodeImpl::Of(node);
    Node* owner = detail::RequireElement(ownerImpl, "Adding to a list");
    DocumentState& state = *ownerImpl.state;
    if (impl.state != ownerImpl.state)
        RefuseEdit("The node belongs to another document", DOM_E_WRONG_NODE);
    if (!detail::IsInTree(owner))
        RefuseEdit("Only nodes in the document can take new children or attributes",
                   DOM_E_WRONG_NODE);

    if (FKind == Kind::Attributes) {
        detail::MakeAttributes(state, owner);
        Attr* attr = impl.attr;
        if (attr == nullptr || !attr->unattachedClone)
            RefuseEdit("Only a cloned attribute that is not in use can be added to attributes",
                       DOM_E_WRONG_NODE);
        // The owner receives the prefix and the text, not the clone's record. Clearing the flag
        // makes a second Add of the same clone fail; when the declaration is left out, the clone
        // stays free to be added elsewhere and nothing is raised.
        if (attr->declaration) {
            // A declaration that would change the meaning of names already there is left out.
            if (detail::DeclareNamespace(state, owner, attr->DeclaredPrefix(),
                                         state.Text(attr->raw)) == detail::Declaring::Declared)
                attr->unattachedClone = false;
            state.Edited(owner, detail::DocumentState::Edit::StartTag);
            return;
        }
        // The name must be settled first, since the steps below look up the attribute's type and
        // any existing attribute by it. With a tokenized type, a value " a  b " comes back as "a
        // b" and is stored that way.
        state.RenameAttribute(nullptr, attr, detail::NameForAttribute(state, owner, attr->name));
        // Where the DTD gives the attribute a tokenized type, its value reloads normalised.
        if (std::string reloaded =
                state.AsReloaded(owner, attr->name, std::string(state.Text(attr->raw)));
            reloaded != state.Text(attr->raw))
            state.SetAttributeValue(attr, state.Keep(reloaded));
        // Its text is written again only where it reads as its value here: spaces that the
        // source's type trimmed read as part of the value where no type trims them.
        if (attr->Unchanged() &&
            state.AsReloaded(owner, attr->name,
                             detail::RawValueOfLiteral(detail::LiteralOf(
                                 state.Text(attr->originalText)))) != state.Text(attr->raw))
            state.SetAttributeValue(attr, attr->raw);
        detail::AttachAttribute(state, owner, attr, state.FindAttr(owner, attr->name));
        return;
    }

    Node* child = impl.node;
    if (child == nullptr || child->kind == NodeKind::Document ||
        child->kind == NodeKind::DocumentType)
        RefuseEdit("This kind of node cannot be a child of an element", DOM_E_WRONG_NODE);
    // Starts at the owner itself, so adding an element to its own list is refused too. A cycle
    // would leave parent walks like this one without an end.
    for (const Node* ancestor = owner; ancestor != nullptr; ancestor = ancestor->parent)
        if (ancestor == child)
            RefuseEdit("A node cannot be added below itself", DOM_E_WRONG_NODE);
    // A fresh clone may have no parent either; the flag is what tells it from a removed node.
    if (!child->unattachedClone && child->parent == nullptr)
        RefuseEdit("The node was removed from the document", DOM_E_WRONG_NODE);
    detail::AttachChild(state, owner, child,
                        child->unattachedClone ? detail::Arrival::Cloned : detail::Arrival::Moved);
}

void IXMLNodeList::Clear() {
    const NodeImpl& impl = NodeImpl::Of(FOwner);
    Node* owner = impl.node;
    // Lists of other owners pass when they are already empty; a document node that has children is
    // refused.
    if (owner == nullptr || owner->kind != NodeKind::Element) {
        if (Count() == 0)
            return;
        RefuseEdit("Only the lists of an element can be cleared", DOM_E_WRONG_NODE);
    }
    DocumentState& state = *impl.state;
    if (FKind == Kind::Children) {
        // Content left implied goes unread.
        const bool implied = owner->childrenImplied;
        // Reset before MakeContent, so that content about to be dropped is not built first.
        owner->childrenImplied = false;
        detail::MakeContent(state, owner);
        // With implied content an empty first says nothing about what was there, so the clearing
        // still has to be recorded as an edit.
        if (owner->first == nullptr && !implied)
            return;
        // The replay is forgotten while the child is still linked; Unlink then moves owner->first
        // on, which ends the loop.
        while (owner->first != nullptr) {
            detail::ForgetReplayOf(state, owner->first);
            DocumentState::Unlink(owner->first);
        }
        // What stood before the end tag goes with the children.
        state.SetClosingSpace(owner, {});
        owner->spaceBeforeNext = false;
        state.Edited(owner, detail::DocumentState::Edit::Children);
        return;
    }
    // Returns before Edited, so clearing an empty list leaves the document unmodified.
    if (state.Attributes(owner).empty())
        return;
    // Declarations that names below still use stay, so that every name keeps its namespace.
    std::unordered_set<std::string_view> usedPrefixes;
    // Collects prefixes that must stay declared. With xmlns:p, xmlns:q and id on an unprefixed
    // owner holding one p:b, the set is "" and "p": id and xmlns:q go, xmlns:p stays. The owner's
    // own prefix counts even if it declares it itself, because that declaration is among those up
    // for removal.
    detail::ForEachElementMade(state, owner, [&](Node* element) {
        if (detail::FindDeclaration(state, element, element->name->prefix) == nullptr ||
            element == owner)
            usedPrefixes.insert(element->name->prefix);
        if (element == owner) // its own attributes go
            return;
        state.ForEachAttribute(element, [&usedPrefixes](const detail::QName* name, auto) {
            // An unprefixed attribute is in no namespace, so it does not depend on the default
            // declaration.
            if (!name->prefix.empty())
                usedPrefixes.insert(name->prefix);
        });
    });
    // Runs backwards so that a removal does not shift records still to be visited: with 3 records
    // i is 2, 1, 0, and with none the body is skipped without wrapping below zero.
    for (std::uint32_t i = owner->AttrRecordCount(); i-- > 0;) {
        const Attr* attr = owner->tag.attrs.Items()[i];
        if (!attr->declaration || !usedPrefixes.contains(attr->DeclaredPrefix()))
            state.RemoveAttrAt(owner, i);
    }
    state.Edited(owner, detail::DocumentState::Edit::StartTag);
    detail::FitSpaceToScope(state, owner);
}

} // namespace xmldoc
