/*
 * Implements node and node-list handles over a libxml2 tree: reading names and values, cloning,
 * adding, moving and clearing. A handle stands for a node or for a namespace declaration, which
 * libxml2 keeps apart from attributes but which is shown here as one; its node pointer is then
 * null, so methods test for that case first. Clones start outside the tree, owned by an Orphan,
 * until IXMLNodeList::Add attaches them. Edits are reported to the shared DocumentState, which
 * also takes over detached nodes and declarations and holds the position cache and child index the
 * lists use.
 */
#include "xmldoc/XMLNode.h"

#include "DocumentState.h"
#include "Names.h"
#include "xmldoc/Errors.h"

#include <libxml/entities.h>
#include <libxml/uri.h>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace xmldoc {
namespace detail {

// libxml2's node, attribute and document structs begin with the same fields (type, name, children,
// parent, siblings, doc), which is what makes these casts work. Check the type before touching a
// field beyond that common start.
xmlAttrPtr AsAttribute(xmlNodePtr node) {
    return reinterpret_cast<xmlAttrPtr>(node);
}
xmlNodePtr AsNode(xmlAttrPtr attribute) {
    return reinterpret_cast<xmlNodePtr>(attribute);
}
xmlNodePtr AsNode(xmlDocPtr document) {
    return reinterpret_cast<xmlNodePtr>(document);
}
const char* AsChars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}
const xmlChar* AsXmlChars(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
const xmlChar* AsXmlChars(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Frees a clone that was never attached; once attached is set, the tree owns the node or
// declaration. The namespace record held for a cloned attribute is freed in both cases, so Add has
// to point the attribute at another record before it attaches it.
Orphan::~Orphan() {
    if (!attached && node != nullptr) {
        if (node->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(AsAttribute(node));
        else
            xmlFreeNode(node);
    }
    if (!attached && nsDecl != nullptr)
        xmlFreeNs(nsDecl);
    if (attrNs != nullptr)
        xmlFreeNs(attrNs);
}

IXMLNode NodeImpl::Make(NodeImpl impl) {
    // Counted, so that removed nodes can be freed once no handle could reach them.
    auto* counted = new NodeImpl(std::move(impl));
    // The deleter lowers the count before it deletes the handle, because the handle's own
    // reference may be the last one that keeps the state alive.
    ++counted->state->liveHandles;
    return IXMLNode(std::shared_ptr<const NodeImpl>(counted, [](const NodeImpl* handle) {
        --handle->state->liveHandles;
        delete handle;
    }));
}

// A null node gives a null handle, so callers can pass a parent or search result straight in. The
// orphan is handed on so that handles reached from a clone keep the clone alive.
IXMLNode NodeImpl::Wrap(const std::shared_ptr<DocumentState>& state, xmlNodePtr node,
                        const std::shared_ptr<Orphan>& orphan) {
    if (node == nullptr)
        return {};
    return Make(NodeImpl{state, node, nullptr, nullptr, orphan});
}

IXMLNodeList NodeImpl::ChildrenOf(const IXMLNode& owner) {
    return IXMLNodeList(owner, IXMLNodeList::Kind::Children);
}

IXMLNodeList NodeImpl::AttributesOf(const IXMLNode& owner) {
    return IXMLNodeList(owner, IXMLNodeList::Kind::Attributes);
}

const NodeImpl& ImplOf(const IXMLNode& node) {
    return node.Impl();
}

} // namespace detail

namespace {

using detail::AsAttribute;
using detail::AsChars;
using detail::AsNode;
using detail::AsXmlChars;
using detail::DocumentState;
using detail::ImplOf;
using detail::NodeImpl;

constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// The parser's own limit on the text an entity may expand to.
constexpr std::size_t kExpansionBudget = 10'000'000;
// Also what ends the recursion when entities refer to each other in a circle.
constexpr int kMaxEntityDepth = 40;

// libxml2 uses null for absent text, and a string_view must not be built from null; absent text is
// therefore read as empty.
std::string_view View(const xmlChar* text) {
    return text != nullptr ? std::string_view(AsChars(text)) : std::string_view();
}

// The qualified name, compared in place so that finding among many children allocates nothing.
bool QualifiedNameEquals(xmlNsPtr ns, const xmlChar* local, std::string_view name) {
    // A default namespace has a record but no prefix, so the qualified name is then the local name
    // alone.
    if (ns == nullptr || ns->prefix == nullptr)
        return View(local) == name;
    const std::string_view prefix = View(ns->prefix);
    // The length test comes first, which keeps name[prefix.size()] in bounds. For "p:x" it is 3 ==
    // 1 + 1 + 1, then "p" must lead, ':' stand at index 1 and "x" follow.
    return name.size() == prefix.size() + 1 + View(local).size() && name.starts_with(prefix) &&
           name[prefix.size()] == ':' && name.substr(prefix.size() + 1) == View(local);
}

std::string QualifiedName(xmlNsPtr ns, const xmlChar* local) {
    std::string name;
    if (ns != nullptr && ns->prefix != nullptr)
        name.append(View(ns->prefix)).append(":");
    return name.append(View(local));
}

std::string DeclarationName(xmlNsPtr ns) {
    return ns->prefix != nullptr ? "xmlns:" + std::string(View(ns->prefix)) : "xmlns";
}

// The DOM's name of a node that is not an element or an attribute.
std::string_view OtherNodeName(xmlNodePtr node) {
    // The default case covers nodes that carry a name of their own, such as the target of a
    // processing instruction or the name of an entity reference.
    switch (node->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
        return "#document";
    default:
        return View(node->name);
    }
}

// Splits "p:x" into "p" and "x"; a name without a colon has no prefix.
std::pair<std::string, std::string> SplitName(const std::string& name) {
    // Splits at the first colon, so "xmlns:p" gives "xmlns" and "p", while plain "xmlns" comes
    // back as a local name with an empty prefix. SetAttribute relies on this difference.
    const auto colon = name.find(':');
    if (colon == std::string::npos)
        return {"", name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

bool IsDeclarationName(const std::string& name) {
    return name == "xmlns" || name.starts_with("xmlns:");
}

[[noreturn]] void Refuse(const std::string& message, int code) {
    throw EOleException(message, code);
}

// Also refuses handles to namespace declarations, whose node is null.
xmlNodePtr RequireElement(const NodeImpl& impl, const char* operation) {
    if (impl.node == nullptr || impl.node->type != XML_ELEMENT_NODE)
        Refuse(std::string(operation) + " needs an element node", DOM_E_WRONG_NODE);
    return impl.node;
}

// True when the node hangs under the document node, not under a clone or a removed node.
bool IsInTree(xmlNodePtr node) {
    for (; node != nullptr; node = node->parent)
        if (node->type == XML_DOCUMENT_NODE)
            return true;
    return false;
}

// Links the child in as the last one by setting the pointers directly. xmlAddChild would merge a
// text node into a text neighbour and free it, leaving handles to it dangling. The child must
// already be unlinked from its old place and belong to the same document.
void AppendRaw(xmlNodePtr parent, xmlNodePtr child) {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

// Puts the attribute at the end without looking for one of the same name; the caller has to detach
// that one first, or the element would hold a duplicate.
void AppendAttributeRaw(xmlNodePtr owner, xmlAttrPtr attr) {
    attr->parent = owner;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (owner->properties == nullptr) {
        owner->properties = attr;
        return;
    }
    xmlAttrPtr last = owner->properties;
    while (last->next != nullptr)
        last = last->next;
    last->next = attr;
    attr->prev = last;
}

// Returns null for anything but an element, since other node kinds have no properties list to
// walk. Declarations are not found here; they live in nsDef and are looked up by FindDeclaration.
xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view qualifiedName) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next)
        if (QualifiedNameEquals(attr->ns, attr->name, qualifiedName))
            return attr;
    return nullptr;
}

// Looks at the element's own declarations and not at inherited ones. A null prefix stands for the
// default namespace, and xmlStrEqual treats two nulls as equal.
xmlNsPtr FindDeclaration(xmlNodePtr element, const xmlChar* prefix) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next)
        if (xmlStrEqual(ns->prefix, prefix))
            return ns;
    return nullptr;
}

// The declaration an attribute-style name stands for: "xmlns" the default, "xmlns:p" prefix p.
xmlNsPtr FindDeclarationNamed(xmlNodePtr element, const std::string& name) {
    // Six is the length of "xmlns:", so "xmlns:p" leaves "p", while "xmlns" is too short and
    // leaves the empty prefix, meaning the default declaration.
    const std::string prefix = name.size() > 6 ? name.substr(6) : "";
    return FindDeclaration(element, prefix.empty() ? nullptr : AsXmlChars(prefix));
}

// Unlinks the element's declarations for which remove says so; handles may still reach them.
template <typename Remove>
void RemoveDeclarations(DocumentState& state, xmlNodePtr element, Remove remove) {
    // link points at the pointer that leads to the current record, so the head of the list and a
    // later record are unlinked in the same way. After a removal link stays put, as it already
    // leads to the next record.
    xmlNsPtr* link = &element->nsDef;
    while (*link != nullptr) {
        xmlNsPtr ns = *link;
        if (!remove(ns)) {
            link = &ns->next;
            continue;
        }
        *link = ns->next;
        // Cut off from the list before the state takes it, so that the record does not drag its
        // former neighbours along.
        ns->next = nullptr;
        state.Detach(ns);
    }
}

// Calls visit on every element of the subtree, the root first.
template <typename Visit> void ForEachElement(xmlNodePtr root, Visit visit) {
    // An explicit stack instead of recursion, so deep trees do not use up the call stack. Siblings
    // come out last to first, so visit must not depend on their order. Children are read after
    // visit returns.
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr element = pending.back();
        pending.pop_back();
        visit(element);
        for (xmlNodePtr child = element->children; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                pending.push_back(child);
    }
}

// Appends the text of a node list, expanding entity references within the parser's budget.
void AppendExpanded(xmlNodePtr list, std::string& out, int depth) {
    // The list handed in first has depth 0, and each entity or element entered adds one; depth 41
    // is refused.
    if (depth > kMaxEntityDepth)
        Refuse("Entity references are nested too deeply", DOM_E_VALUE_TOO_LARGE);
    for (xmlNodePtr node = list; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            out.append(View(node->content));
        } else if (node->type == XML_ENTITY_REF_NODE) {
            // A reference to an entity that is not declared adds nothing. One without parsed
            // children, such as a predefined entity, supplies its content directly.
            xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
            if (entity != nullptr && entity->children != nullptr)
                AppendExpanded(entity->children, out, depth + 1);
            else if (entity != nullptr)
                out.append(View(entity->content));
        } else if (node->type == XML_ELEMENT_NODE) {
            AppendExpanded(node->children, out, depth + 1);
        }
        // Checked after each node and at every level, so nested entities that multiply their text
        // are stopped soon after passing the budget rather than once fully expanded.
        if (out.size() > kExpansionBudget)
            Refuse("The value expands to more than " + std::to_string(kExpansionBudget) +
                       " characters",
                   DOM_E_VALUE_TOO_LARGE);
    }
}

// A clone declares every namespace it uses; where its new place already has one, the copy goes.
void DropRedundantDeclarations(DocumentState& state, xmlNodePtr clone) {
    if (clone->type != XML_ELEMENT_NODE)
        return;
    // Requires the clone to be linked under its new parent already, as the search for an inherited
    // declaration starts there. If both declare p as urn:a, names in the clone are pointed at the
    // parent's record and the clone's own goes; if the parent's p means urn:b, the clone's
    // declaration stays.
    RemoveDeclarations(state, clone, [&](xmlNsPtr ns) {
        xmlNsPtr inherited = xmlSearchNs(state.doc, clone->parent, ns->prefix);
        if (inherited == nullptr || !xmlStrEqual(inherited->href, ns->href))
            return false;
        // Each use has to move to the inherited record before the old one is unlinked, or names
        // would refer to a declaration that is no longer in the tree.
        ForEachElement(clone, [&](xmlNodePtr element) {
            if (element->ns == ns)
                element->ns = inherited;
            for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next)
                if (attr->ns == ns)
                    attr->ns = inherited;
        });
        return true;
    });
}

// What the parser accepts as a namespace name and the serialiser can write: it writes namespace
// names unescaped, so "&" and "<" would make a file that does not load again.
bool IsValidNamespaceName(const std::string& uri) {
    // The empty name is accepted because xmlns="" is how a default namespace is switched off;
    // DeclareNamespace turns it down for a prefix.
    if (uri.empty())
        return true;
    if (uri.find_first_of("&<") != std::string::npos)
        return false;
    xmlURIPtr parsed = xmlParseURI(uri.c_str());
    xmlFreeURI(parsed);
    return parsed != nullptr;
}

// Tells the caller who owns the record: with Declared it has become part of the element, with the
// other two it still belongs to the caller.
enum class Declaring { Declared, AlreadyDeclared, Conflict };

// Adds a namespace declaration unless it would change what a name in the subtree means.
Declaring DeclareNamespace(DocumentState& state, xmlNodePtr owner, xmlNsPtr declaration) {
    // An element can declare a prefix once, so a second declaration is either the same one or a
    // conflict.
    if (xmlNsPtr existing = FindDeclaration(owner, declaration->prefix); existing != nullptr)
        return xmlStrEqual(existing->href, declaration->href) ? Declaring::AlreadyDeclared
                                                              : Declaring::Conflict;
    if (declaration->prefix != nullptr) {
        // Namespaces in XML 1.0 does not allow a prefix to be bound to the empty name.
        if (View(declaration->href).empty())
            return Declaring::Conflict;
        // Names below may already use the inherited meaning: where p stands for urn:a further up,
        // p as urn:b is refused here. The same meaning may be declared again.
        xmlNsPtr inScope = xmlSearchNs(state.doc, owner, declaration->prefix);
        if (inScope != nullptr && !xmlStrEqual(inScope->href, declaration->href))
            return Declaring::Conflict;
    } else {
        // An unprefixed name under the new default would move into its namespace.
        bool changesMeaning = false;
        // Attributes are left out, since a default namespace does not apply to unprefixed
        // attributes. For instance, xmlns="urn:a" is refused when the subtree has an unprefixed
        // element in no namespace, because "" differs from "urn:a".
        ForEachElement(owner, [&](xmlNodePtr element) {
            const bool unprefixed = element->ns == nullptr || element->ns->prefix == nullptr;
            const std::string_view href = element->ns != nullptr ? View(element->ns->href) : "";
            if (unprefixed && href != View(declaration->href))
                changesMeaning = true;
        });
        if (changesMeaning)
            return Declaring::Conflict;
    }
    // Appended at the end, so that the declarations already there keep their positions in the
    // attribute list.
    declaration->next = nullptr;
    if (owner->nsDef == nullptr) {
        owner->nsDef = declaration;
    } else {
        xmlNsPtr last = owner->nsDef;
        while (last->next != nullptr)
            last = last->next;
        last->next = declaration;
    }
    return Declaring::Declared;
}

// The in-scope namespace an attached attribute of this URI uses, declared on owner if needed.
xmlNsPtr NamespaceForAttribute(DocumentState& state, xmlNodePtr owner, xmlNsPtr wanted) {
    // An attribute needs a prefix to be in a namespace, so a default declaration of the same URI
    // does not do.
    if (xmlNsPtr found = xmlSearchNsByHref(state.doc, owner, wanted->href);
        found != nullptr && found->prefix != nullptr)
        return found;
    const std::string base = wanted->prefix != nullptr ? std::string(View(wanted->prefix)) : "ns";
    std::string prefix = base;
    // Takes the first prefix not in scope: if p is taken, p1 is tried, then p2. An attribute
    // without a prefix of its own starts from "ns".
    for (int suffix = 1; xmlSearchNs(state.doc, owner, AsXmlChars(prefix)) != nullptr; ++suffix)
        prefix = base + std::to_string(suffix);
    return xmlNewNs(owner, wanted->href, AsXmlChars(prefix));
}

} // namespace

// Equal when both handles point at the same node or declaration, not when their content matches.
// Two null handles are equal. Declarations have a null node, so the second comparison is what
// tells them apart.
bool IXMLNode::operator==(const IXMLNode& other) const noexcept {
    if (!FImpl || !other.FImpl)
        return !FImpl && !other.FImpl;
    return FImpl->node == other.FImpl->node && FImpl->nsDecl == other.FImpl->nsDecl;
}

const detail::NodeImpl& IXMLNode::Impl() const {
    if (!FImpl)
        throw EXMLDocError("The node is null");
    return *FImpl;
}

TNodeType IXMLNode::NodeType() const {
    const NodeImpl& impl = ImplOf(*this);
    // Comes before the switch because a declaration handle has no node to ask.
    if (impl.nsDecl != nullptr)
        return TNodeType::Attribute;
    switch (impl.node->type) {
    case XML_ELEMENT_NODE:
        return TNodeType::Element;
    case XML_ATTRIBUTE_NODE:
        return TNodeType::Attribute;
    case XML_TEXT_NODE:
        return TNodeType::Text;
    case XML_CDATA_SECTION_NODE:
        return TNodeType::CData;
    case XML_ENTITY_REF_NODE:
        return TNodeType::EntityRef;
    case XML_PI_NODE:
        return TNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE:
        return TNodeType::Comment;
    case XML_DOCUMENT_NODE:
        return TNodeType::Document;
    case XML_DTD_NODE:
        return TNodeType::DocumentType;
    default:
        return TNodeType::Other;
    }
}

std::string IXMLNode::NodeName() const {
    const NodeImpl& impl = ImplOf(*this);
    if (impl.nsDecl != nullptr)
        return DeclarationName(impl.nsDecl);
    xmlNodePtr node = impl.node;
    // Attributes can be read through the node pointer here, since ns directly follows the common
    // fields in both structs.
    if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE)
        return QualifiedName(node->ns, node->name);
    return std::string(OtherNodeName(node));
}

std::string IXMLNode::LocalName() const {
    const NodeImpl& impl = ImplOf(*this);
    // The local name of xmlns:p is "p", and that of the default declaration is "xmlns".
    if (impl.nsDecl != nullptr)
        return impl.nsDecl->prefix != nullptr ? std::string(View(impl.nsDecl->prefix)) : "xmlns";
    if (impl.node->type == XML_ELEMENT_NODE || impl.node->type == XML_ATTRIBUTE_NODE)
        return std::string(View(impl.node->name));
    return NodeName();
}

std::string IXMLNode::NamespaceURI() const {
    const NodeImpl& impl = ImplOf(*this);
    if (impl.nsDecl != nullptr)
        return std::string(kXmlnsNamespace);
    const bool named = impl.node->type == XML_ELEMENT_NODE || impl.node->type == XML_ATTRIBUTE_NODE;
    return named && impl.node->ns != nullptr ? std::string(View(impl.node->ns->href)) : "";
}

// Attributes and declarations have no parent in the DOM, even though libxml2 links an attribute to
// its element.
IXMLNode IXMLNode::ParentNode() const {
    const NodeImpl& impl = ImplOf(*this);
    if (impl.nsDecl != nullptr || impl.node->type == XML_ATTRIBUTE_NODE)
        return {};
    return NodeImpl::Wrap(impl.state, impl.node->parent, impl.orphan);
}

IXMLNodeList IXMLNode::ChildNodes() const {
    // Called for its check alone: a null handle raises here and not later, when the list is first
    // used.
    ImplOf(*this);
    return NodeImpl::ChildrenOf(*this);
}

IXMLNodeList IXMLNode::AttributeNodes() const {
    ImplOf(*this);
    return NodeImpl::AttributesOf(*this);
}

IXMLNode IXMLNode::AddChild(const std::string& name) {
    const NodeImpl& impl = ImplOf(*this);
    xmlNodePtr parent = RequireElement(impl, "Adding a child");
    if (!detail::IsValidQualifiedName(name))
        Refuse("Invalid element name: \"" + name + "\"", DOM_E_INVALID_NAME);
    const auto [prefix, local] = SplitName(name);
    // A name without a prefix takes the parent's namespace record, prefix included: adding "item"
    // to p:list makes p:item. A prefix given in the name is looked up from the parent instead and
    // must be in scope there.
    xmlNsPtr ns = parent->ns;
    if (!prefix.empty()) {
        ns = xmlSearchNs(impl.state->doc, parent, AsXmlChars(prefix));
        if (ns == nullptr)
            Refuse("Undeclared namespace prefix in element name \"" + name + "\"",
                   DOM_E_UNDECLARED_PREFIX);
    }
    xmlNodePtr child = xmlNewDocNode(impl.state->doc, ns, AsXmlChars(local), nullptr);
    if (child == nullptr)
        throw std::bad_alloc();
    AppendRaw(parent, child);
    impl.state->ChildAppended(parent, child);
    return NodeImpl::Wrap(impl.state, child, impl.orphan);
}

// The copy belongs to an Orphan and is freed with it unless Add attaches it first.
IXMLNode IXMLNode::CloneNode(bool deep) const {
    const NodeImpl& impl = ImplOf(*this);
    if (impl.nsDecl != nullptr) {
        // With no element given, xmlNewNs makes a free-standing record that no list refers to.
        xmlNsPtr copy = xmlNewNs(nullptr, impl.nsDecl->href, impl.nsDecl->prefix);
        if (copy == nullptr)
            throw std::bad_alloc();
        auto orphan = std::make_shared<detail::Orphan>(impl.state, nullptr, copy, nullptr);
        return NodeImpl::Make(NodeImpl{impl.state, nullptr, copy, nullptr, orphan});
    }
    xmlNodePtr node = impl.node;
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_DTD_NODE)
        Refuse("The document and its type cannot be cloned", DOM_E_WRONG_NODE);
    if (node->type == XML_ATTRIBUTE_NODE) {
        xmlAttrPtr copy = xmlCopyProp(nullptr, AsAttribute(node));
        if (copy == nullptr)
            throw std::bad_alloc();
        xmlNsPtr ns = nullptr;
        // The copy keeps its namespace until it is attached; the xml namespace is the document's.
        if (node->ns != nullptr && xmlStrEqual(node->ns->href, XML_XML_NAMESPACE)) {
            copy->ns = node->ns;
        } else if (node->ns != nullptr) {
            // The original record belongs to an element that may lose it, so the copy gets a
            // record of its own, which the Orphan owns.
            ns = xmlNewNs(nullptr, node->ns->href, node->ns->prefix);
            copy->ns = ns;
        }
        auto orphan = std::make_shared<detail::Orphan>(impl.state, AsNode(copy), nullptr, ns);
        return NodeImpl::Wrap(impl.state, AsNode(copy), orphan);
    }
    // For xmlDocCopyNode, 1 copies the whole subtree, while 2 copies the node with its attributes
    // and namespaces but without children.
    xmlNodePtr copy = xmlDocCopyNode(node, impl.state->doc, deep ? 1 : 2);
    if (copy == nullptr)
        throw std::bad_alloc();
    auto orphan = std::make_shared<detail::Orphan>(impl.state, copy, nullptr, nullptr);
    return NodeImpl::Wrap(impl.state, copy, orphan);
}

// Answers false where GetAttribute would raise, namely for a null handle; nodes that are not
// elements have no attributes and give false as well.
bool IXMLNode::HasAttribute(const std::string& name) const noexcept {
    if (!FImpl || FImpl->node == nullptr)
        return false;
    if (IsDeclarationName(name))
        return FindDeclarationNamed(FImpl->node, name) != nullptr;
    return FindAttribute(FImpl->node, name) != nullptr;
}

// A missing attribute gives nullopt, and one that is present but empty gives an empty string, so
// callers can tell the two apart.
OleVariant IXMLNode::GetAttribute(const std::string& name) const {
    const NodeImpl& impl = ImplOf(*this);
    if (IsDeclarationName(name)) {
        xmlNsPtr ns = FindDeclarationNamed(impl.node, name);
        return ns != nullptr ? OleVariant(std::string(View(ns->href))) : std::nullopt;
    }
    xmlAttrPtr attr = FindAttribute(impl.node, name);
    if (attr == nullptr)
        return std::nullopt;
    std::string value;
    AppendExpanded(attr->children, value, 0);
    return value;
}

// Checks the name and the value before touching the tree, so a refused call leaves it unchanged. A
// name of the form xmlns or xmlns:p goes to the element's declarations, any other to its
// attributes.
void IXMLNode::SetAttribute(const std::string& name, const std::string& value) {
    const NodeImpl& impl = ImplOf(*this);
    xmlNodePtr element = RequireElement(impl, "Setting an attribute");
    if (!detail::IsValidQualifiedName(name))
        Refuse("Invalid attribute name: \"" + name + "\"", DOM_E_INVALID_NAME);
    if (!detail::IsValidXmlText(value))
        Refuse("The value of attribute \"" + name + "\" holds characters that XML cannot hold",
               DOM_E_INVALID_VALUE);
    DocumentState& state = *impl.state;
    const auto [prefix, local] = SplitName(name);
    if (IsDeclarationName(name)) {
        if (!IsValidNamespaceName(value))
            Refuse("The declaration " + name + "=\"" + value +
                       "\" does not name a namespace that "
                       "can be saved",
                   DOM_E_INVALID_VALUE);
        // For "xmlns" the split left prefix empty, so the default namespace is declared; for
        // "xmlns:p" the declared prefix is the local part, "p".
        xmlNsPtr declaration =
            xmlNewNs(nullptr, AsXmlChars(value), prefix.empty() ? nullptr : AsXmlChars(local));
        if (declaration == nullptr)
            Refuse("Invalid namespace declaration \"" + name + "\"", DOM_E_NAMESPACE_CONFLICT);
        const Declaring result = DeclareNamespace(state, element, declaration);
        // The record was not linked into the element, so it is still ours to free. Declaring the
        // same namespace again is accepted and adds nothing.
        if (result != Declaring::Declared)
            xmlFreeNs(declaration);
        if (result == Declaring::Conflict)
            Refuse("The declaration " + name + "=\"" + value +
                       "\" would change the namespace of names already in the document",
                   DOM_E_NAMESPACE_CONFLICT);
        state.Changed();
        return;
    }
    // An attribute without a prefix is in no namespace, unlike a child added without one, which
    // takes its parent's.
    xmlNsPtr ns = nullptr;
    if (!prefix.empty()) {
        ns = xmlSearchNs(state.doc, element, AsXmlChars(prefix));
        if (ns == nullptr)
            Refuse("Undeclared namespace prefix in attribute name \"" + name + "\"",
                   DOM_E_UNDECLARED_PREFIX);
    }
    // Replaces the value of an attribute with the same local name and namespace, or else adds one.
    // The value is taken as literal text, so "&" in it does not start an entity reference.
    if (xmlSetNsProp(element, ns, AsXmlChars(local), AsXmlChars(value)) == nullptr)
        throw std::bad_alloc();
    state.Changed();
}

std::size_t IXMLNodeList::Count() const {
    const NodeImpl& impl = ImplOf(FOwner);
    std::size_t count = 0;
    if (impl.node == nullptr)
        return 0;
    if (FKind == Kind::Children) {
        // libxml2 stores an attribute's value as child text nodes, which this list does not show;
        // Get and FindNode leave them out too.
        if (impl.node->type == XML_ATTRIBUTE_NODE)
            return 0;
        for (xmlNodePtr child = impl.node->children; child != nullptr; child = child->next)
            ++count;
        return count;
    }
    if (impl.node->type != XML_ELEMENT_NODE)
        return 0;
    // Declarations count as attributes here, in step with the numbering in Get.
    for (xmlNsPtr ns = impl.node->nsDef; ns != nullptr; ns = ns->next)
        ++count;
    for (xmlAttrPtr attr = impl.node->properties; attr != nullptr; attr = attr->next)
        ++count;
    return count;
}

// Raises EXMLDocError for an index past the end instead of returning a null handle.
IXMLNode IXMLNodeList::Get(std::size_t index) const {
    const NodeImpl& impl = ImplOf(FOwner);
    const auto outOfBounds = [index] {
        return EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
    };
    if (impl.node == nullptr)
        throw outOfBounds();
    DocumentState& state = *impl.state;
    if (FKind == Kind::Children) {
        if (impl.node->type == XML_ATTRIBUTE_NODE)
            throw outOfBounds();
        std::size_t position = 0;
        xmlNodePtr child = impl.node->children;
        // Starts from the child returned last if it is not beyond the wanted one, so a loop with
        // rising indexes takes one step per call. With index 5 cached, index 7 walks two siblings,
        // while index 3 starts again from the first child.
        if (state.cachedParent == impl.node && state.cachedIndex <= index)
            position = state.cachedIndex, child = state.cachedChild;
        for (; child != nullptr && position < index; child = child->next)
            ++position;
        if (child == nullptr)
            throw outOfBounds();
        state.cachedParent = impl.node, state.cachedIndex = index, state.cachedChild = child;
        return NodeImpl::Wrap(impl.state, child, impl.orphan);
    }
    // Declarations come first and attributes follow in one numbering: with two declarations and
    // three attributes, index 3 is the second attribute.
    std::size_t position = 0;
    if (impl.node->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = impl.node->nsDef; ns != nullptr; ns = ns->next, ++position)
            if (position == index)
                return NodeImpl::Make(NodeImpl{impl.state, nullptr, ns, impl.node, impl.orphan});
        for (xmlAttrPtr attr = impl.node->properties; attr != nullptr;
             attr = attr->next, ++position)
            if (position == index)
                return NodeImpl::Wrap(impl.state, AsNode(attr), impl.orphan);
    }
    throw outOfBounds();
}

// Returns the first match in list order, or a null handle. If the owner is in a namespace, a match
// has to be in the same one, compared without regard to ASCII case; if it is in none, any
// namespace will do. The name may be given with or without its prefix, so "x" also finds p:x.
IXMLNode IXMLNodeList::FindNode(const std::string& name) const {
    const NodeImpl& impl = ImplOf(FOwner);
    xmlNodePtr owner = impl.node;
    if (owner == nullptr || (FKind == Kind::Attributes && owner->type != XML_ELEMENT_NODE))
        return {};
    const bool ownerNamed = owner->type == XML_ELEMENT_NODE || owner->type == XML_ATTRIBUTE_NODE;
    const xmlChar* wantedUri = ownerNamed && owner->ns != nullptr ? owner->ns->href : nullptr;
    // Children share a few namespace records, so the verdict on the last one is kept.
    xmlNsPtr lastNs = nullptr;
    bool lastNsMatches = wantedUri == nullptr;
    const auto inWantedNamespace = [&](xmlNsPtr ns) {
        if (wantedUri == nullptr)
            return true;
        // A missing namespace is judged anew each time, because null is also the starting value of
        // lastNs and would look like a remembered record.
        if (ns != lastNs || ns == nullptr) {
            lastNs = ns;
            lastNsMatches =
                ns != nullptr && detail::EqualsIgnoringAsciiCase(View(ns->href), View(wantedUri));
        }
        return lastNsMatches;
    };
    const auto matches = [&](xmlNsPtr ns, const xmlChar* local) {
        return inWantedNamespace(ns) &&
               (View(local) == name || QualifiedNameEquals(ns, local, name));
    };
    if (FKind == Kind::Attributes) {
        for (xmlAttrPtr attr = owner->properties; attr != nullptr; attr = attr->next)
            if (matches(attr->ns, attr->name))
                return NodeImpl::Wrap(impl.state, AsNode(attr), impl.orphan);
        return {};
    }
    if (owner->type == XML_ATTRIBUTE_NODE)
        return {};
    // Every element name in the tree is interned in the document's dictionary (the parser,
    // AddChild and clones all take names from it), so among many children most are passed over
    // by comparing pointers: to the whole name, or to the local part of "prefix:local".
    xmlDictPtr dict = impl.state->doc->dict;
    const auto colon = name.find(':');
    // xmlDictExists looks the name up without adding it and gives null if it is unknown, so a
    // search leaves the dictionary as it was.
    const xmlChar* whole = dict != nullptr ? xmlDictExists(dict, AsXmlChars(name), -1) : nullptr;
    const xmlChar* localPart = dict == nullptr || colon == std::string::npos
                                   ? whole
                                   : xmlDictExists(dict, AsXmlChars(name.substr(colon + 1)), -1);
    const auto elementMatches = [&](xmlNodePtr child) {
        // The pointer test merely rules children out; matches still has to compare prefix and
        // namespace, as p:x and q:x share the same local name.
        return (dict == nullptr || child->name == whole || child->name == localPart) &&
               matches(child->ns, child->name);
    };
    // Names of other nodes ("#text", a processing instruction's target) are found by a walk.
    const DocumentState::ChildIndex* index =
        dict != nullptr && !name.starts_with('#') ? impl.state->IndexFor(owner) : nullptr;
    if (index != nullptr) {
        const auto found = index->elementsByLocalName.find(localPart);
        if (found != index->elementsByLocalName.end())
            for (xmlNodePtr child : found->second)
                if (elementMatches(child))
                    return NodeImpl::Wrap(impl.state, child, impl.orphan);
        return {};
    }
    for (xmlNodePtr child = owner->children; child != nullptr; child = child->next) {
        // Nodes other than elements have no namespace, so they can match just when the owner has
        // none either.
        const bool found = child->type == XML_ELEMENT_NODE
                               ? elementMatches(child)
                               : wantedUri == nullptr && OtherNodeName(child) == name;
        if (found)
            return NodeImpl::Wrap(impl.state, child, impl.orphan);
    }
    return {};
}

// An attribute list accepts an unattached clone of an attribute or declaration. A child list
// accepts an unattached clone, or a node that already has a parent, which is then moved.
void IXMLNodeList::Add(const IXMLNode& node) {
    const NodeImpl& ownerImpl = ImplOf(FOwner);
    const NodeImpl& impl = ImplOf(node);
    xmlNodePtr owner = RequireElement(ownerImpl, "Adding to a list");
    DocumentState& state = *ownerImpl.state;
    if (impl.state != ownerImpl.state)
        Refuse("The node belongs to another document", DOM_E_WRONG_NODE);
    if (!IsInTree(owner))
        Refuse("Only nodes in the document can take new children or attributes", DOM_E_WRONG_NODE);
    // The handle has to be the root of its clone: a node further inside shares the Orphan but is
    // not the one the Orphan would free.
    const bool unattachedClone = impl.orphan && !impl.orphan->attached &&
                                 impl.orphan->node == impl.node &&
                                 impl.orphan->nsDecl == impl.nsDecl;

    if (FKind == Kind::Attributes) {
        if (!unattachedClone || (impl.nsDecl == nullptr && impl.node->type != XML_ATTRIBUTE_NODE))
            Refuse("Only a cloned attribute that is not in use can be added to attributes",
                   DOM_E_WRONG_NODE);
        if (impl.nsDecl != nullptr) {
            // A declaration that would change the meaning of names already there is left out.
            if (DeclareNamespace(state, owner, impl.nsDecl) == Declaring::Declared)
                impl.orphan->attached = true;
            state.Changed();
            return;
        }
        xmlAttrPtr attr = AsAttribute(impl.node);
        // Done before the comparison below and before attaching, because the record the clone came
        // with is freed along with its Orphan.
        if (attr->ns != nullptr)
            attr->ns = NamespaceForAttribute(state, owner, attr->ns);
        // An attribute with the same local name and namespace URI is replaced, whatever its
        // prefix. The new one goes to the end of the list and does not take the old one's
        // position.
        for (xmlAttrPtr old = owner->properties; old != nullptr; old = old->next) {
            if (xmlStrEqual(old->name, attr->name) &&
                xmlStrEqual(old->ns != nullptr ? old->ns->href : nullptr,
                            attr->ns != nullptr ? attr->ns->href : nullptr)) {
                state.Detach(AsNode(old));
                break;
            }
        }
        AppendAttributeRaw(owner, attr);
        impl.orphan->attached = true;
        state.Changed();
        return;
    }

    xmlNodePtr child = impl.node;
    if (child == nullptr || child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE ||
        child->type == XML_DTD_NODE || child->type == XML_ENTITY_DECL)
        Refuse("This kind of node cannot be a child of an element", DOM_E_WRONG_NODE);
    // Starts at the owner itself, so adding a node to its own children is refused too; either case
    // would tie the tree into a loop.
    for (xmlNodePtr ancestor = owner; ancestor != nullptr; ancestor = ancestor->parent)
        if (ancestor == child)
            Refuse("A node cannot be added below itself", DOM_E_WRONG_NODE);
    if (unattachedClone) {
        // Linked first, because DropRedundantDeclarations searches for namespaces from the new
        // parent upwards.
        AppendRaw(owner, child);
        impl.orphan->attached = true;
        DropRedundantDeclarations(state, child);
        state.ChildAppended(owner, child);
        return;
    }
    if (child->parent == nullptr)
        Refuse("The node was removed from the document", DOM_E_WRONG_NODE);
    // Reported before the unlink, which clears child->parent; the new parent is reported once the
    // child is in place.
    state.Changed(child->parent);
    xmlUnlinkNode(child);
    AppendRaw(owner, child);
    // Namespaces declared above its old place are declared again where needed.
    xmlReconciliateNs(state.doc, child);
    state.Changed(owner);
}

void IXMLNodeList::Clear() {
    const NodeImpl& impl = ImplOf(FOwner);
    xmlNodePtr owner = impl.node;
    if (owner == nullptr || owner->type != XML_ELEMENT_NODE) {
        // Clearing an empty list is harmless for any node, so only a list that holds something is
        // refused.
        if (Count() == 0)
            return;
        Refuse("Only the lists of an element can be cleared", DOM_E_WRONG_NODE);
    }
    DocumentState& state = *impl.state;
    if (FKind == Kind::Children) {
        if (owner->children == nullptr)
            return;
        // The loop ends because Detach unlinks the node it is given, which makes the next sibling
        // the first child.
        while (owner->children != nullptr)
            state.Detach(owner->children);
        state.Changed(owner);
        return;
    }
    if (owner->properties == nullptr && owner->nsDef == nullptr)
        return;
    while (owner->properties != nullptr)
        state.Detach(AsNode(owner->properties));
    // Declarations that names below still use stay, so that every name keeps its namespace.
    std::unordered_set<xmlNsPtr> used;
    // Runs after the element's own attributes are gone, so their namespaces no longer count. For
    // p:a with declarations for p and q, where q served only its attribute q:id, p stays and q
    // goes. Null entries from names without a namespace do no harm, as no declaration is null.
    ForEachElement(owner, [&](xmlNodePtr element) {
        used.insert(element->ns);
        for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next)
            used.insert(attr->ns);
    });
    RemoveDeclarations(state, owner, [&used](xmlNsPtr ns) { return !used.contains(ns); });
    state.Changed();
}

} // namespace xmldoc
