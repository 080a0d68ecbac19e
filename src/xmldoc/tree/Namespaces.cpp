#include "tree/Namespaces.h"

#include <string>
#include <utility>

namespace xmldoc::detail {

void DocumentState::DeclarationIndex::Add(const DocumentState& doc, Attr* declaration) {
    const std::string_view prefix = declaration->DeclaredPrefix();
    byPrefix.emplace(prefix, declaration);
    if (!prefix.empty())
        byUri.emplace(doc.Text(declaration->raw), declaration);
}

namespace {

// An element with this many declarations has them indexed, so that adding many prefixed
// attributes to it, each looked up, costs time in proportion to their number.
constexpr std::uint32_t kDeclarationsWorthAnIndex = 16;

const DocumentState::DeclarationIndex* IndexOf(const DocumentState& doc, const Node* element) {
    if (element->declCount < kDeclarationsWorthAnIndex)
        return nullptr;
    auto found = doc.declarationIndexes.find(element);
    if (found == doc.declarationIndexes.end()) {
        // Made whole before it is kept: a part of one would miss declarations.
        DocumentState::DeclarationIndex index;
        for (Attr* declaration : element->Declarations())
            index.Add(doc, declaration);
        found = doc.declarationIndexes.emplace(element, std::move(index)).first;
    }
    return &found->second;
}

} // namespace

Attr* FindDeclaration(const DocumentState& doc, const Node* element, std::string_view prefix) {
    if (const auto* index = IndexOf(doc, element)) {
        const auto found = index->byPrefix.find(prefix);
        return found != index->byPrefix.end() ? found->second : nullptr;
    }
    for (std::uint32_t i = 0; i < element->declCount; ++i)
        if (element->tag.attrs.Items()[i]->DeclaredPrefix() == prefix)
            return element->tag.attrs.Items()[i];
    return nullptr;
}

std::optional<std::string_view> LookupNamespace(const DocumentState& doc, const Node* element,
                                                std::string_view prefix) {
    if (prefix == "xml")
        return kXmlNamespace;
    for (; element != nullptr && element->kind == NodeKind::Element; element = element->parent)
        if (const Attr* declaration = FindDeclaration(doc, element, prefix))
            return doc.Text(declaration->raw);
    if (prefix.empty())
        return std::string_view();
    return std::nullopt;
}

std::optional<std::string_view> PrefixFor(const DocumentState& doc, const Node* element,
                                          std::string_view uri) {
    if (uri == kXmlNamespace)
        return std::string_view("xml");
    for (const Node* scope = element; scope != nullptr && scope->kind == NodeKind::Element;
         scope = scope->parent) {
        if (const auto* index = IndexOf(doc, scope)) {
            const auto first = index->byUri.find(uri);
            if (first == index->byUri.end())
                continue;
            const std::string_view prefix = first->second->DeclaredPrefix();
            if (LookupNamespace(doc, element, prefix) == uri)
                return prefix;
            // Hidden nearer the element: another prefix of the scope's may serve.
        }
        for (std::uint32_t i = 0; i < scope->declCount; ++i) {
            const Attr* declaration = scope->tag.attrs.Items()[i];
            const std::string_view prefix = declaration->DeclaredPrefix();
            // A prefix declared again nearer the element stands for something else there.
            if (!prefix.empty() && doc.Text(declaration->raw) == uri &&
                LookupNamespace(doc, element, prefix) == uri)
                return prefix;
        }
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
