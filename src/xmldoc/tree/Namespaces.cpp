/*
 * Resolves prefixes to namespaces and back by walking from an element up through its ancestors.
 * Each step reads only the first declCount attribute records, where DocumentState::InsertAttr
 * keeps the declarations. PrefixFor confirms each candidate through LookupNamespace.
 */
#include "tree/Namespaces.h"

#include <string>

namespace xmldoc::detail {

Attr* FindDeclaration(const Node* element, std::string_view prefix) noexcept {
    for (std::uint32_t i = 0; i < element->declCount; ++i)
        if (element->attrs.Items()[i]->DeclaredPrefix() == prefix)
            return element->attrs.Items()[i];
    return nullptr;
}

std::optional<std::string_view> LookupNamespace(const DocumentState& doc, const Node* element,
                                                std::string_view prefix) {
    if (prefix == "xml")
        return kXmlNamespace;
    // The nearest declaration wins, and the walk ends at the document node or at the top of a
    // detached subtree.
    for (; element != nullptr && element->kind == NodeKind::Element; element = element->parent)
        if (const Attr* declaration = FindDeclaration(element, prefix))
            return doc.Text(declaration->raw);
    if (prefix.empty())
        return std::string_view();
    return std::nullopt;
}

std::optional<std::string_view> PrefixFor(const DocumentState& doc, const Node* element,
                                          std::string_view uri) {
    if (uri == kXmlNamespace)
        return std::string_view("xml");
    // If the root declares p as A and a child declares p as B, asking for A at the child passes
    // over the root's p.
    for (const Node* scope = element; scope != nullptr && scope->kind == NodeKind::Element;
         scope = scope->parent)
        for (std::uint32_t i = 0; i < scope->declCount; ++i) {
            const Attr* declaration = scope->attrs.Items()[i];
            const std::string_view prefix = declaration->DeclaredPrefix();
            // A prefix declared again nearer the element stands for something else there.
            if (!prefix.empty() && doc.Text(declaration->raw) == uri &&
                LookupNamespace(doc, element, prefix) == uri)
                return prefix;
        }
    return std::nullopt;
}

// Interning copies uri into the document, so the record does not depend on the caller's buffer.
Attr* NewDeclaration(DocumentState& doc, std::string_view prefix, std::string_view uri) {
    const QName* name = doc.Name(
        prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix), kXmlnsNamespace);
    // A document declares few namespaces, many times over: one copy of each.
    return doc.NewAttr(name, doc.RefTo(doc.Intern(uri)), true);
}

} // namespace xmldoc::detail
