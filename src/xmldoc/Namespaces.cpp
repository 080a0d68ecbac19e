/*
 * Resolves prefixes and namespace URIs for elements, and adds or removes declarations so that
 * names keep their meaning. In an element's attrs the first declCount entries are the
 * declarations, and the ordinary attributes follow up to attrCount. Lookups go from the element up
 * through its parents until they meet a node that is not an element, so the nearest declaration
 * wins. The functions that change the tree ask these lookups first and mark the element with Touch
 * after a change.
 */
#include "Namespaces.h"

#include <string>

namespace xmldoc::detail {

// Looks at this element alone; an empty prefix finds the default declaration.
Attr* FindDeclaration(const Node* element, std::string_view prefix) noexcept {
    for (std::uint32_t i = 0; i < element->declCount; ++i)
        if (element->attrs[i]->DeclaredPrefix() == prefix)
            return element->attrs[i];
    return nullptr;
}

// No value means the prefix is undeclared, while an empty view means no namespace. An xmlns=""
// ends the walk with an empty URI and so hides a default declared further out. A null element is
// allowed.
std::optional<std::string_view> LookupNamespace(const Node* element, std::string_view prefix) {
    if (prefix == "xml")
        return kXmlNamespace;
    for (; element != nullptr && element->kind == NodeKind::Element; element = element->parent)
        if (const Attr* declaration = FindDeclaration(element, prefix))
            return declaration->raw;
    if (prefix.empty())
        return std::string_view();
    return std::nullopt;
}

// The default declaration is passed over, so the prefix returned is never empty and also suits
// attributes, which a default namespace does not cover.
std::optional<std::string_view> PrefixFor(const Node* element, std::string_view uri) {
    if (uri == kXmlNamespace)
        return std::string_view("xml");
    for (const Node* scope = element; scope != nullptr && scope->kind == NodeKind::Element;
         scope = scope->parent)
        for (std::uint32_t i = 0; i < scope->declCount; ++i) {
            const Attr* declaration = scope->attrs[i];
            const std::string_view prefix = declaration->DeclaredPrefix();
            // A prefix declared again nearer the element stands for something else there.
            if (!prefix.empty() && declaration->raw == uri &&
                LookupNamespace(element, prefix) == uri)
                return prefix;
        }
    return std::nullopt;
}

namespace {

const QName* DeclarationName(DocumentState& doc, std::string_view prefix) {
    return doc.Name(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix),
                    kXmlnsNamespace);
}

void AddDeclaration(DocumentState& doc, Node* element, std::string_view prefix,
                    std::string_view uri) {
    doc.InsertAttr(element, doc.NewAttr(DeclarationName(doc, prefix), doc.Store(uri), true));
    DocumentState::Touch(element, true);
}

// A prefix free at the element, made from base.
std::string FreePrefix(const Node* element, std::string_view base) {
    // With "p" and "p1" already in scope, the base "p" gives "p2". Prefixes declared on outer
    // elements count as taken too, so a new declaration hides none of them.
    std::string prefix(base);
    for (int suffix = 1;
         LookupNamespace(element, prefix).has_value() || prefix == "xml" || prefix == "xmlns";
         ++suffix)
        prefix = std::string(base) + std::to_string(suffix);
    return prefix;
}

} // namespace

// On Conflict the tree is left unchanged. A declaration on the owner itself settles the answer at
// once; one inherited with the same URI does not prevent declaring it here again.
Declaring DeclareNamespace(DocumentState& doc, Node* owner, std::string_view prefix,
                           std::string_view uri) {
    if (const Attr* existing = FindDeclaration(owner, prefix))
        return existing->raw == uri ? Declaring::AlreadyDeclared : Declaring::Conflict;
    if (!prefix.empty()) {
        // XML namespaces do not allow a prefix to be bound to an empty URI, and "xml" and "xmlns"
        // are reserved.
        if (uri.empty() || prefix == "xml" || prefix == "xmlns")
            return Declaring::Conflict;
        // Redefining an inherited prefix could give another meaning to names below the owner that
        // use it.
        if (const auto inScope = LookupNamespace(owner, prefix); inScope && *inScope != uri)
            return Declaring::Conflict;
    } else {
        // An unprefixed name under the new default would move into its namespace.
        bool changesMeaning = false;
        // Only element names are checked, because an unprefixed attribute is in no namespace
        // whatever the default is.
        ForEachElement(owner, [&](Node* element) {
            if (element->name->prefix.empty() && element->name->uri != uri)
                changesMeaning = true;
        });
        if (changesMeaning)
            return Declaring::Conflict;
    }
    AddDeclaration(doc, owner, prefix, uri);
    return Declaring::Declared;
}

void DeclareWhatIsUsed(DocumentState& doc, Node* top) {
    doc.attrIndexOwner = nullptr; // attributes may be renamed
    ForEachElement(top, [&](Node* element) {
        const QName* name = element->name;
        // An undeclared prefix is compared as a line break rather than as an empty URI, so it is
        // not mistaken for a name in no namespace.
        if (LookupNamespace(element, name->prefix).value_or("\n") != name->uri)
            AddDeclaration(doc, element, name->prefix, name->uri);
        for (std::uint32_t i = element->declCount; i < element->attrCount; ++i) {
            Attr* attr = element->attrs[i];
            const QName* attrName = attr->name;
            // An unprefixed attribute needs no declaration.
            if (attrName->prefix.empty() ||
                LookupNamespace(element, attrName->prefix) == attrName->uri)
                continue;
            if (FindDeclaration(element, attrName->prefix) == nullptr) {
                AddDeclaration(doc, element, attrName->prefix, attrName->uri);
                continue;
            }
            // The element declares the prefix otherwise: the attribute takes another one.
            const std::string prefix = FreePrefix(element, attrName->prefix);
            // If the element declares p as urn:a and its attribute p:x belongs to urn:b, the
            // attribute becomes p1:x and xmlns:p1="urn:b" is added, provided p1 is free.
            AddDeclaration(doc, element, prefix, attrName->uri);
            attr->name = doc.Name(prefix + ":" + std::string(attrName->local), attrName->uri);
            DocumentState::Touch(element, true);
        }
    });
}

// Removes the declarations on top that its parent's scope already provides with the same URI;
// descendants are not visited. An element passed here must have a parent.
void DropRedundantDeclarations(DocumentState& doc, Node* top) {
    if (top->kind != NodeKind::Element)
        return;
    for (std::uint32_t i = 0; i < top->declCount;) {
        const Attr* declaration = top->attrs[i];
        const std::string_view prefix = declaration->DeclaredPrefix();
        const auto inherited = LookupNamespace(top->parent, prefix);
        // An xmlns="" directly below the document is kept, although the lookup there yields an
        // empty URI as well.
        const bool redundant = inherited && *inherited == declaration->raw &&
                               (!prefix.empty() || top->parent->kind == NodeKind::Element);
        if (redundant) {
            // The next declaration moves into position i, so i advances only when nothing was
            // removed.
            doc.RemoveAttrAt(top, i);
            DocumentState::Touch(top, true);
        } else
            ++i;
    }
}

// The prefix may differ from the wanted one: for q:id in urn:a, where p already stands for urn:a,
// the result is p:id. If no prefix fits, a declaration is added to the owner, so this call can
// change the tree.
const QName* NameForAttribute(DocumentState& doc, Node* owner, const QName* wanted) {
    if (wanted->uri.empty())
        return wanted;
    if (const auto prefix = PrefixFor(owner, wanted->uri))
        return doc.Name(std::string(*prefix) + ":" + std::string(wanted->local), wanted->uri);
    // An attribute in a namespace cannot go without a prefix, so an unprefixed name gets "ns", or
    // "ns1" if that is taken.
    const std::string prefix = FreePrefix(owner, wanted->prefix.empty() ? "ns" : wanted->prefix);
    AddDeclaration(doc, owner, prefix, wanted->uri);
    return doc.Name(prefix + ":" + std::string(wanted->local), wanted->uri);
}

} // namespace xmldoc::detail
