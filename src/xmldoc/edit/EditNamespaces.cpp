/*
 * Keeps what each prefix resolves to in step with the namespace URI that every name carries in its
 * QName. Declarations are attribute records placed ahead of the ordinary ones, the first declCount
 * of them, and each one added here passes through AddDeclaration. DeclareWhatIsUsed and
 * DropRedundantDeclarations look up scope from the parent of the node they get, so that node must
 * already be linked in its new place. DeclareNamespace and NameForAttribute work on an owner in
 * place and add at most one declaration to it.
 */
#include "edit/EditNamespaces.h"

#include "edit/ContentRecords.h"
#include "tree/Walk.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xmldoc::detail {

namespace {

// The new record becomes the last of the declarations, at index declCount - 1; DeclareWhatIsUsed
// reads it back from there.
void AddDeclaration(DocumentState& doc, Node* element, std::string_view prefix,
                    std::string_view uri) {
    doc.InsertAttr(element, NewDeclaration(doc, prefix, uri));
    DocumentState::StartTagRewritten(element);
}

// A prefix free at the element, made from base.
std::string FreePrefix(const DocumentState& doc, const Node* element, std::string_view base) {
    std::string prefix(base);
    // Bindings of ancestors count as taken too, so the result hides none of them. With ns and ns1
    // in scope, base ns gives ns2.
    for (int suffix = 1;
         LookupNamespace(doc, element, prefix).has_value() || prefix == "xml" || prefix == "xmlns";
         ++suffix)
        prefix = std::string(base) + std::to_string(suffix);
    return prefix;
}

} // namespace

// An empty result means the pair may be declared. The prefix is judged before the URI, so xml is
// refused even with its own namespace.
std::string WhyReserved(std::string_view prefix, std::string_view uri) {
    if (prefix == "xml")
        return uri == kXmlNamespace ? "the prefix xml is bound by XML itself and is not declared"
                                    : "the prefix xml stands for " + std::string(kXmlNamespace) +
                                          " and for no other namespace";
    if (prefix == "xmlns")
        return "the prefix xmlns is XML's own, for declarations, and cannot be declared";
    if (uri == kXmlNamespace)
        return "the namespace " + std::string(kXmlNamespace) + " belongs to the prefix xml alone";
    if (uri == kXmlnsNamespace)
        return "the namespace " + std::string(kXmlnsNamespace) +
               " is XML's own, for declarations, and no prefix may stand for it";
    // An empty prefix with an empty URI passes: xmlns="" is how XML cancels a default namespace.
    if (!prefix.empty() && uri.empty())
        return "a prefix cannot be bound to no namespace: give it a URI";
    return {};
}

// Every check comes before the one change, so a Conflict adds no declaration. AlreadyDeclared
// refers to owner's own start tag only; the same binding inherited from an ancestor is declared
// again here.
Declaring DeclareNamespace(DocumentState& doc, Node* owner, std::string_view prefix,
                           std::string_view uri) {
    if (!WhyReserved(prefix, uri).empty())
        return Declaring::Conflict;
    if (const Attr* existing = FindDeclaration(doc, owner, prefix))
        return doc.Text(existing->raw) == uri ? Declaring::AlreadyDeclared : Declaring::Conflict;
    if (!prefix.empty()) {
        // Names in the subtree may resolve through the inherited binding, so hiding it with
        // another URI is refused without looking for such names.
        if (const auto inScope = LookupNamespace(doc, owner, prefix); inScope && *inScope != uri)
            return Declaring::Conflict;
    } else {
        // An unprefixed name under the new default would move into its namespace.
        bool changesMeaning = false;
        ForEachElementMade(doc, owner, [&](Node* element) {
            // Attributes are not looked at, because a default namespace does not apply to
            // unprefixed ones.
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
    // The declarations in scope, kept while walking down, so that no element looks up through
    // all those above it: a subtree of any depth costs time in proportion to its size. Each
    // binding links to the one of its prefix that it hides, and nearest holds the innermost of
    // each prefix, so that a lookup does not walk the whole stack either.
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        std::size_t hidden; // index of the binding of the prefix it hides; kNone where none
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Binding> bindings;
    std::unordered_map<std::string_view, std::size_t> nearest;
    // Answers from above top, including that a prefix is unbound. The walk changes nothing up
    // there, so they stay valid throughout.
    std::unordered_map<std::string_view, std::optional<std::string_view>> above;
    const auto bind = [&](std::string_view prefix, std::string_view uri) {
        // Where the prefix is already bound, try_emplace leaves the old index, which becomes
        // hidden. Binding p to A at 0 and then to B at 1 gives hidden 0 and nearest 1; unwinding
        // to mark 1 puts nearest back to 0.
        auto [at, added] = nearest.try_emplace(prefix, bindings.size());
        bindings.push_back({prefix, uri, added ? kNone : at->second});
        at->second = bindings.size() - 1;
    };
    const auto unbindDownTo = [&](std::size_t mark) {
        for (; bindings.size() > mark; bindings.pop_back()) {
            const Binding& last = bindings.back();
            if (last.hidden == kNone)
                nearest.erase(last.prefix);
            else
                nearest[last.prefix] = last.hidden;
        }
    };
    const auto inScope = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (const auto bound = nearest.find(prefix); bound != nearest.end())
            return bindings[bound->second].uri;
        const auto found = above.find(prefix);
        if (found != above.end())
            return found->second;
        return above.emplace(prefix, LookupNamespace(doc, top->parent, prefix)).first->second;
    };
    const auto declare = [&](Node* element, std::string_view prefix, std::string_view uri) {
        AddDeclaration(doc, element, prefix, uri);
        // Bound from the new record, not from the arguments: bindings holds views, and prefix may
        // be a local string of visit that ends long before the element is left.
        bind(element->tag.attrs.Items()[element->declCount - 1]->DeclaredPrefix(),
             doc.Text(element->tag.attrs.Items()[element->declCount - 1]->raw));
    };
    const auto visit = [&](Node* element) {
        for (std::uint32_t i = 0; i < element->declCount; ++i)
            bind(element->tag.attrs.Items()[i]->DeclaredPrefix(),
                 doc.Text(element->tag.attrs.Items()[i]->raw));
        const QName* name = element->name;
        // An unbound prefix must differ from one bound to the empty URI, so it compares as a line
        // break, which matches no name's URI.
        if (inScope(name->prefix).value_or("\n") != name->uri)
            declare(element, name->prefix, name->uri);
        // A declaration added in the loop moves the attributes up by one and raises declCount.
        // With one declaration and i at 1, the attribute moves to 2 and is met again there, now in
        // scope, so none is skipped.
        for (std::uint32_t i = element->declCount; i < element->AttrRecordCount(); ++i) {
            Attr* attr = element->tag.attrs.Items()[i];
            const QName* attrName = attr->name;
            if (attrName->prefix.empty() || inScope(attrName->prefix) == attrName->uri)
                continue;
            // Redeclaring the prefix is possible only where this start tag does not declare it,
            // since a tag cannot hold two declarations of one prefix.
            if (FindDeclaration(doc, element, attrName->prefix) == nullptr) {
                declare(element, attrName->prefix, attrName->uri);
                continue;
            }
            // The element declares the prefix otherwise: the attribute takes another one.
            const std::string prefix = FreePrefix(doc, element, attrName->prefix);
            // If the element binds p to A and the attribute p:x is in B, p1 is declared for B and
            // the attribute becomes p1:x.
            declare(element, prefix, attrName->uri);
            doc.RenameAttribute(
                element, attr,
                doc.Name(prefix + ":" + std::string(attrName->local), attrName->uri));
        }
    };
    // Each open element keeps the mark in bindings where its own declarations begin.
    WalkSubtreeKeeping(
        top, std::size_t{0},
        [&](Node* element, std::size_t) -> std::optional<std::size_t> {
            if (element->kind != NodeKind::Element)
                return std::nullopt;
            // Taken before visit, so that leaving the element also drops the bindings visit adds.
            const std::size_t mark = bindings.size();
            MakeContent(doc, element);
            visit(element);
            return mark;
        },
        [&](Node*, std::size_t mark) { unbindDownTo(mark); });
}

// Only top's own declarations are examined, not those further down.
void DropRedundantDeclarations(DocumentState& doc, Node* top) {
    if (top->kind != NodeKind::Element)
        return;
    for (std::uint32_t i = 0; i < top->declCount;) {
        const Attr* declaration = top->tag.attrs.Items()[i];
        const std::string_view prefix = declaration->DeclaredPrefix();
        const auto inherited = LookupNamespace(doc, top->parent, prefix);
        // A default declaration is dropped only below another element; directly under the document
        // it stays even when the lookup agrees.
        const bool redundant = inherited && *inherited == doc.Text(declaration->raw) &&
                               (!prefix.empty() || top->parent->kind == NodeKind::Element);
        if (redundant) {
            // The next record slides into index i, so i advances only when nothing is removed.
            doc.RemoveAttrAt(top, i);
            DocumentState::StartTagRewritten(top);
        } else
            ++i;
    }
}

// The result may have another prefix than wanted: for p:x in B, where PrefixFor finds q, it is q:x
// and owner is unchanged.
const QName* NameForAttribute(DocumentState& doc, Node* owner, const QName* wanted) {
    if (wanted->uri.empty())
        return wanted;
    if (const auto prefix = PrefixFor(doc, owner, wanted->uri))
        return doc.Name(std::string(*prefix) + ":" + std::string(wanted->local), wanted->uri);
    // An attribute in a namespace needs a prefix, so one that has none starts from ns.
    const std::string prefix =
        FreePrefix(doc, owner, wanted->prefix.empty() ? "ns" : wanted->prefix);
    // Named first: the declaration is the one change, and the last step.
    const QName* name = doc.Name(prefix + ":" + std::string(wanted->local), wanted->uri);
    AddDeclaration(doc, owner, prefix, wanted->uri);
    return name;
}

} // namespace xmldoc::detail
