/*
 * Carries out the handle operations of a node: telling what it is, reading attributes, adding
 * children, cloning and setting attributes. A handle holds the shared document state and one
 * pointer, to a node or to an attribute, so members look at the attribute pointer before they rely
 * on the node. Attributes may still be implied by the start tag's text or exist as records; reads
 * serve both forms, while setting one makes the records first. Edits check names, values and
 * namespaces and raise a DOM-coded error before they attach or change anything, then leave the
 * tree work to the helpers of the edit layer.
 */
#include "edit/Attach.h"
#include "edit/ContentRecords.h"
#include "edit/EditNamespaces.h"
#include "edit/Handles.h"
#include "load/AttributeLimit.h"
#include "shared/Encoding.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/ContentView.h"
#include "tree/Walk.h"
#include "xmldoc/Errors.h"

#include <libxml/uri.h>

namespace xmldoc {
namespace detail {

// The handle shares ownership of the document state, so the raw node pointer stays usable as long
// as the state keeps its nodes. A null node gives the null handle, which is how ParentNode answers
// for a node without a parent.
IXMLNode NodeImpl::Wrap(const std::shared_ptr<DocumentState>& state, Node* node) {
    if (node == nullptr)
        return {};
    return IXMLNode(std::make_shared<const NodeImpl>(NodeImpl{state, node, nullptr}));
}

// The node pointer stays null here. With the overload above, this keeps the rule that one of the
// two pointers is set and the other null; members that find attr null dereference node without a
// further test.
IXMLNode NodeImpl::Wrap(const std::shared_ptr<DocumentState>& state, Attr* attr) {
    if (attr == nullptr)
        return {};
    return IXMLNode(std::make_shared<const NodeImpl>(NodeImpl{state, nullptr, attr}));
}

// Members that cannot answer for a null handle go through here, so they raise instead of
// dereferencing nothing. The reference points into the handle's own shared content and must not
// outlive it.
const NodeImpl& NodeImpl::Of(const IXMLNode& node) {
    if (!node.FImpl)
        throw EXMLDocError("The node is null");
    return *node.FImpl;
}

// Reads no children: the list is given its owner and which kind of list it is.
IXMLNodeList NodeImpl::ChildrenOf(const IXMLNode& owner) {
    return IXMLNodeList(owner, IXMLNodeList::Kind::Children);
}

IXMLNodeList NodeImpl::AttributesOf(const IXMLNode& owner) {
    return IXMLNodeList(owner, IXMLNodeList::Kind::Attributes);
}

void RefuseEdit(const std::string& message, int code) {
    throw EOleException(message, code);
}

std::string_view OtherNodeName(const Node* node) {
    switch (node->kind) {
    case NodeKind::Text:
        return "#text";
    case NodeKind::CData:
        return "#cdata-section";
    case NodeKind::Comment:
        return "#comment";
    case NodeKind::Document:
        return "#document";
    default:
        // Processing instructions, entity references and the document type take this branch; one
        // without a name gives an empty view. Elements have a name too, but NodeName and LocalName
        // answer for them before calling here.
        return node->name != nullptr ? node->name->qualified : std::string_view();
    }
}

// An attribute's handle has a null node, so it is refused with the same error as a text or
// comment. The operation starts the sentence: "Adding a child" becomes "Adding a child needs an
// element node".
Node* RequireElement(const NodeImpl& impl, const char* operation) {
    if (impl.node == nullptr || impl.node->kind != NodeKind::Element)
        RefuseEdit(std::string(operation) + " needs an element node", DOM_E_WRONG_NODE);
    return impl.node;
}

void RequireRoomForAnAttribute(const Node* element) {
    // The test is made before the attribute is added, hence >=: an element one short of the limit
    // may take one more, an element at the limit none. It counts records, so attributes still
    // implied by the start tag have to be made into records before the count can stand for them.
    if (element->AttrRecordCount() >= kMaxAttributesPerTag)
        RefuseEdit("The element \"" + std::string(element->name->qualified) + "\" has " +
                       std::to_string(kMaxAttributesPerTag) +
                       " attributes, the most a start tag may have to be opened again",
                   DOM_E_VALUE_TOO_LARGE);
}

} // namespace detail

namespace {

// What every refused name is told against.
constexpr const char* kWhatANameIs =
    "; a name starts with a letter or \"_\" and goes on with letters, digits, \"-\", \"_\" "
    "and \".\", with at most one \":\" between a prefix and a local name";

using detail::Attr;
using detail::Node;
using detail::NodeImpl;
using detail::NodeKind;
using detail::RefuseEdit;

// A name is written as its characters: a reference in its place would not be read as a name.
void RequireNameWritable(const detail::DocumentState& doc, const char* what,
                         const std::string& name) {
    // What comes back is the first character the file's encoding cannot hold, if there is one.
    // Attribute values need no such refusal, as they can carry a character reference.
    if (detail::FirstCharacterNotHeld(doc.file.encoding, name))
        RefuseEdit(std::string("The ") + what + " name \"" + name +
                       "\" cannot be written in this " +
                       detail::EncodingInWords(doc.file.encoding) +
                       " file: names cannot use character references",
                   DOM_E_INVALID_NAME);
}

bool IsDeclarationName(const std::string& name) {
    // The colon is part of the test: "xmlns" and "xmlns:p" are declarations, "xmlnsp" is an
    // ordinary name.
    return name == "xmlns" || name.starts_with("xmlns:");
}

// The attribute of exactly this qualified name ("xmlns", "xmlns:p" for declarations), where
// its record exists.
Attr* FindAttribute(const detail::DocumentState& doc, const Node* element,
                    std::string_view qualifiedName) {
    // Null does not prove the attribute absent: it is also the answer while the attributes are
    // still in the start tag. Callers either ask ImpliedRaw as well or call MakeAttributes first.
    if (element == nullptr || element->kind != NodeKind::Element ||
        detail::ContentView(doc, *element).AttributesInTag())
        return nullptr;
    for (Attr* attr : element->AttributeRecords())
        if (attr->name->qualified == qualifiedName)
            return attr;
    return nullptr;
}

// The value, as the parser hands values over, of an implied attribute of exactly this name;
// read from the start tag, without making records.
std::optional<std::string_view> ImpliedRaw(const detail::DocumentState& doc, const Node* element,
                                           std::string_view qualifiedName) noexcept {
    // The counterpart of FindAttribute: it answers only while the attributes are in the tag, and
    // gives nothing once they are records.
    std::optional<std::string_view> raw;
    if (element != nullptr && detail::ContentView(doc, *element).AttributesInTag())
        doc.ForEachAttribute(element, [&](const detail::QName* name, std::string_view value) {
            // The walk over the tag is not stopped at a match, so the test on raw keeps the first
            // one.
            if (!raw && name->qualified == qualifiedName)
                raw = value;
        });
    return raw;
}

// What the parser accepts as a namespace name and a save writes as it is: "&" and "<" would
// make a file that does not load again.
bool IsValidNamespaceName(const std::string& uri) {
    // An empty name is let through because xmlns="" is how XML takes the default namespace away.
    if (uri.empty())
        return true;
    if (uri.find_first_of("&<") != std::string::npos)
        return false;
    // Parsed only to learn whether it can be: libxml2 returns null for what is no URI reference,
    // and xmlFreeURI accepts null, so the result is freed without a test. Comparing the pointer
    // afterwards does not touch the freed memory.
    xmlURIPtr parsed = xmlParseURI(uri.c_str());
    xmlFreeURI(parsed);
    return parsed != nullptr;
}

// True when the attribute reads as value; a value past the expansion budget reads as nothing.
bool HasValue(const detail::DocumentState& doc, const Attr& attr, const std::string& value) {
    // Answering false for a value that cannot be expanded lets SetAttribute replace it; an error
    // passed on from here would stop the edit that puts a readable value in its place.
    try {
        return doc.ExpandValue(doc.Text(attr.raw)) == value;
    } catch (const EOleException&) {
        return false;
    }
}

} // namespace

bool IXMLNode::operator==(const IXMLNode& other) const noexcept {
    // Two null handles are equal; a null one differs from one that holds something.
    if (!FImpl || !other.FImpl)
        return !FImpl && !other.FImpl;
    // Identity, not content: two handles wrapped separately for the same node are equal, while a
    // clone differs from its source however alike they read.
    return FImpl->node == other.FImpl->node && FImpl->attr == other.FImpl->attr;
}

TNodeType IXMLNode::NodeType() const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    if (impl.attr != nullptr)
        return TNodeType::Attribute;
    // The switch has no default, so a kind it does not list falls out of it and reads as Other.
    switch (impl.node->kind) {
    case NodeKind::Element:
        return TNodeType::Element;
    case NodeKind::Text:
        return TNodeType::Text;
    case NodeKind::CData:
        return TNodeType::CData;
    case NodeKind::EntityRef:
        return TNodeType::EntityRef;
    case NodeKind::ProcessingInstruction:
        return TNodeType::ProcessingInstruction;
    case NodeKind::Comment:
        return TNodeType::Comment;
    case NodeKind::Document:
        return TNodeType::Document;
    case NodeKind::DocumentType:
        return TNodeType::DocumentType;
    }
    return TNodeType::Other;
}

std::string IXMLNode::NodeName() const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    if (impl.attr != nullptr)
        return std::string(impl.attr->name->qualified);
    if (impl.node->kind == NodeKind::Element)
        return std::string(impl.node->name->qualified);
    return std::string(detail::OtherNodeName(impl.node));
}

std::string IXMLNode::LocalName() const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    if (impl.attr != nullptr)
        return std::string(impl.attr->name->local);
    if (impl.node->kind == NodeKind::Element)
        return std::string(impl.node->name->local);
    // Other kinds have no prefix to split off, so a comment gives "#comment" here as in NodeName.
    return NodeName();
}

std::string IXMLNode::NamespaceURI() const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    if (impl.attr != nullptr)
        return std::string(impl.attr->name->uri);
    // The empty string covers both an element in no namespace and a kind of node that has none.
    return impl.node->kind == NodeKind::Element ? std::string(impl.node->name->uri) : "";
}

IXMLNode IXMLNode::ParentNode() const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    // As in the DOM, an attribute is not a child of its element, so it has no parent to give.
    if (impl.attr != nullptr)
        return {};
    return NodeImpl::Wrap(impl.state, impl.node->parent);
}

IXMLNodeList IXMLNode::ChildNodes() const {
    // Called for its check alone: a null handle raises here, before a list is built on it.
    NodeImpl::Of(*this);
    return NodeImpl::ChildrenOf(*this);
}

IXMLNodeList IXMLNode::AttributeNodes() const {
    NodeImpl::Of(*this);
    return NodeImpl::AttributesOf(*this);
}

// The name is checked and its namespace found before a node is made, so a refused name leaves the
// document as it was. The name given may differ from the name the child gets: below <p:list>,
// "item" becomes "p:item" in the namespace of p:list, while "q:item" keeps its prefix and needs q
// declared on the parent or above.
IXMLNode IXMLNode::AddChild(const std::string& name) {
    const NodeImpl& impl = NodeImpl::Of(*this);
    Node* parent = detail::RequireElement(impl, "Adding a child");
    if (!detail::IsValidQualifiedName(name))
        RefuseEdit("Invalid element name: \"" + name + "\": " + detail::WhyNotAName(name) +
                       kWhatANameIs,
                   DOM_E_INVALID_NAME);
    detail::DocumentState& doc = *impl.state;
    RequireNameWritable(doc, "element", name);
    const auto [prefix, local] = detail::SplitQualifiedName(name);
    std::string qualified = name;
    // Starts as the parent's namespace, which is right for a name without a prefix; the branch for
    // a prefixed name replaces it. Below a parent in a default namespace, "item" therefore stays
    // unprefixed and lands in that same namespace.
    std::string_view uri = parent->name->uri;
    if (prefix.empty()) {
        // A name without a prefix takes the parent's.
        if (!parent->name->prefix.empty())
            qualified = std::string(parent->name->prefix) + ":" + name;
    } else {
        const auto declared = detail::LookupNamespace(doc, parent, prefix);
        if (!declared)
            RefuseEdit("Undeclared namespace prefix in element name \"" + name +
                           "\": no xmlns:" + std::string(prefix) +
                           " declaration on the parent or above; declare it first, or give a name "
                           "without a prefix",
                       DOM_E_UNDECLARED_PREFIX);
        uri = *declared;
    }
    Node* child = doc.NewNode(NodeKind::Element);
    child->name = doc.Name(qualified, uri);
    detail::AttachChild(doc, parent, child, detail::Arrival::New);
    return NodeImpl::Wrap(impl.state, child);
}

void IXMLNode::RequireRoomForCopies(std::span<const IXMLNode> copies,
                                    const IXMLNode& target) const {
    // Makes the checks for a whole batch of copies before any is added, and changes nothing
    // itself. This handle is the node that was copied and serves the document comparison and the
    // message; target is the element to receive the copies.
    const NodeImpl& impl = NodeImpl::Of(*this);
    const NodeImpl& targetImpl = NodeImpl::Of(target);
    const Node* owner = detail::RequireElement(targetImpl, "Adding to a list");
    if (targetImpl.state != impl.state)
        RefuseEdit("The node belongs to another document", DOM_E_WRONG_NODE);
    if (!detail::IsInTree(owner))
        RefuseEdit("Only nodes in the document can take new children or attributes",
                   DOM_E_WRONG_NODE);
    // Summed over all copies, because copies that each fit could exceed the room together.
    std::uint64_t replay = 0;
    for (const IXMLNode& copy : copies) {
        const NodeImpl& copyImpl = NodeImpl::Of(copy);
        if (copyImpl.state != impl.state)
            RefuseEdit("The node belongs to another document", DOM_E_WRONG_NODE);
        // Attribute copies, and nodes no longer marked as unattached clones, add nothing to the
        // sum.
        if (copyImpl.node != nullptr && copyImpl.node->unattachedClone)
            replay += detail::ReplayOf(*impl.state, copyImpl.node);
    }
    const std::string name =
        NodeType() == TNodeType::Element ? "<" + NodeName() + ">" : "\"" + NodeName() + "\"";
    detail::RequireRoomForReplay(*impl.state, replay, "The copy of " + name + " would take");
}

void IXMLNode::ReadContent(const TProgress& progress) const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    Node* element = impl.node;
    // An attribute or a node that is no element has no content to read, so this is no error; a
    // null handle has already raised above.
    if (element == nullptr || element->kind != NodeKind::Element)
        return;
    // Without a callback the answer is true, which means go on. The adapter is passed by address
    // and lives just for the call below.
    const detail::ReadProgress reading = [&progress](std::uint64_t done, std::uint64_t total) {
        return !progress || progress(TProgressPhase::ReadingContent, done, total);
    };
    try {
        detail::MakeContent(*impl.state, element, &reading);
    } catch (const EAbort&) {
        // Raised anew so that the message names the element whose reading was stopped; other
        // errors pass through unchanged.
        throw EAbort("Reading the content of <" + std::string(element->name->qualified) +
                     "> was cancelled");
    }
}

IXMLNode IXMLNode::CloneNode(bool deep) const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    detail::DocumentState& doc = *impl.state;
    if (impl.attr != nullptr) {
        // The copy refers to the same raw text and takes over the flags on how it was written, so
        // it starts out in the same state as its source. The mark says it belongs to no element
        // yet.
        Attr* copy = doc.NewAttr(impl.attr->name, impl.attr->raw, impl.attr->declaration);
        copy->unattachedClone = true;
        copy->originalText = impl.attr->originalText;
        copy->valueChanged = impl.attr->valueChanged;
        return NodeImpl::Wrap(impl.state, copy);
    }
    Node* source = impl.node;
    // The walk below follows child links, so a deep copy needs the content made first. A shallow
    // copy leaves it implied, which is why a null first child does not mean an empty element
    // further down.
    if (deep)
        detail::MakeContent(doc, source);
    if (source->kind == NodeKind::Document || source->kind == NodeKind::DocumentType)
        RefuseEdit("The document and its type cannot be cloned", DOM_E_WRONG_NODE);
    // Copies one node without its children or its parent. An element's value is left out, and
    // implied text is carried over only in a deep copy, since a shallow one must come out without
    // content.
    const auto copyOne = [&doc, deep](const Node* original) {
        Node* copy = doc.NewNode(original->kind);
        copy->name = original->name;
        if (original->kind != NodeKind::Element)
            copy->value = original->value;
        doc.CopyLayout(copy, original);
        copy->spaceBeforeNext = original->spaceBeforeNext;
        copy->textImplied = original->textImplied && deep;
        copy->changed = original->changed;
        copy->tagChanged = original->tagChanged;
        if (original->attrsImplied) { // the copy's start tag writes the same
            copy->tag.impliedAttrs = original->tag.impliedAttrs;
            copy->attrsImplied = true;
        } else {
            // Attribute records belong to one element, so each is made anew; the flags go along so
            // that defaulted and changed attributes remain told apart in the copy.
            for (const Attr* attr : original->AttributeRecords()) {
                Attr* attrCopy = doc.NewAttr(attr->name, attr->raw, attr->declaration);
                attrCopy->defaulted = attr->defaulted;
                attrCopy->originalText = attr->originalText;
                attrCopy->valueChanged = attr->valueChanged;
                doc.InsertAttr(copy, attrCopy);
            }
        }
        return copy;
    };
    // Copied in one walk, each level keeping the copy its children join, so that deep trees
    // cost no stack.
    Node* top = nullptr;
    // The visitor returns the copy that the children are to join, or nothing to stay out of them.
    // For <a><b/>t</a>, a arrives with a null parent copy and becomes top; b and then t arrive
    // with the copy of a and are appended to it in that order. A shallow copy returns nothing for
    // the root, so the walk ends there.
    detail::WalkSubtreeKeeping(
        source, static_cast<Node*>(nullptr),
        [&](Node* original, Node* parentCopy) -> std::optional<Node*> {
            if (parentCopy == nullptr) {
                top = copyOne(original);
                return deep && original->first != nullptr ? std::optional(top) : std::nullopt;
            }
            // Children left implied (a child of the root's) are made to be copied; implied
            // text the copy reads from the same bytes.
            detail::MakeChildren(doc, original);
            Node* copy = copyOne(original);
            detail::DocumentState::Append(parentCopy, copy);
            return original->first != nullptr ? std::optional(copy) : std::nullopt;
        },
        [](Node*, Node*) {});
    // Set on the top alone, as the nodes below are attached to their copied parents.
    // RequireRoomForCopies reads this mark to decide what to count.
    top->unattachedClone = true;
    // Asks the content view rather than the first child, since content not yet made has no child
    // nodes.
    if (!deep && detail::ContentView(doc, *source).HasContent()) {
        // Its text in the file holds the content it does not have: written anew around none,
        // as a cleared list is.
        top->changed = true;
        doc.SetClosingSpace(top, {});
        top->spaceBeforeNext = false;
    }
    // The copy stands below no parent, so a prefix declared on an ancestor of the source is out of
    // its reach: cloning p:a out of <r xmlns:p="u"> has to put that declaration on the copy. It
    // runs last because it looks at the names of the whole copied subtree.
    if (top->kind == NodeKind::Element)
        detail::DeclareWhatIsUsed(doc, top);
    return NodeImpl::Wrap(impl.state, top);
}

bool IXMLNode::HasAttribute(const std::string& name) const noexcept {
    // The attributes are in one form or the other, so at most one of the two lookups can answer. A
    // null handle or an attribute's handle gives false instead of raising, as noexcept requires.
    return FImpl && FImpl->node != nullptr &&
           (ImpliedRaw(*FImpl->state, FImpl->node, name) ||
            FindAttribute(*FImpl->state, FImpl->node, name));
}

OleVariant IXMLNode::GetAttribute(const std::string& name) const {
    const NodeImpl& impl = NodeImpl::Of(*this);
    // Reading a document through makes no records.
    if (impl.node != nullptr && detail::ContentView(*impl.state, *impl.node).AttributesInTag()) {
        const std::optional<std::string_view> raw = ImpliedRaw(*impl.state, impl.node, name);
        // A missing attribute gives the null variant, which callers can tell from an attribute
        // with an empty value.
        return raw ? OleVariant(impl.state->ExpandValue(*raw)) : std::nullopt;
    }
    const Attr* attr = FindAttribute(*impl.state, impl.node, name);
    if (attr == nullptr)
        return std::nullopt;
    // The record of a declaration holds its namespace name as plain text, so it is returned
    // unexpanded; other values go through ExpandValue.
    if (attr->declaration)
        return std::string(impl.state->Text(attr->raw));
    return impl.state->ExpandValue(impl.state->Text(attr->raw));
}

// Takes one of two paths after the common checks. A declaration goes to DeclareNamespace, which
// may refuse it for the names it would affect; any other name is resolved to its namespace and
// then changes an existing record or attaches a new one.
void IXMLNode::SetAttribute(const std::string& name, const std::string& value) {
    const NodeImpl& impl = NodeImpl::Of(*this);
    Node* element = detail::RequireElement(impl, "Setting an attribute");
    if (!detail::IsValidQualifiedName(name))
        RefuseEdit("Invalid attribute name: \"" + name + "\": " + detail::WhyNotAName(name) +
                       kWhatANameIs,
                   DOM_E_INVALID_NAME);
    if (!detail::IsValidXmlText(value))
        RefuseEdit("The value of attribute \"" + name +
                       "\" cannot be written: " + detail::WhyNotXmlText(value),
                   DOM_E_INVALID_VALUE);
    detail::DocumentState& doc = *impl.state;
    RequireNameWritable(doc, "attribute", name);
    const auto [prefix, local] = detail::SplitQualifiedName(name);
    if (IsDeclarationName(name)) {
        if (!IsValidNamespaceName(value))
            RefuseEdit("The declaration " + name + "=\"" + value +
                           "\" does not name a namespace that can be saved",
                       DOM_E_INVALID_VALUE);
        // Splitting "xmlns:p" gives prefix "xmlns" and local "p", so p is the prefix being
        // declared. Splitting "xmlns" gives no prefix and local "xmlns", so the empty prefix,
        // meaning the default namespace, is passed instead. The call to DeclareNamespace makes the
        // same choice.
        if (const std::string reserved = detail::WhyReserved(prefix.empty() ? "" : local, value);
            !reserved.empty())
            RefuseEdit("The declaration " + name + "=\"" + value +
                           "\" cannot be written: " + reserved,
                       DOM_E_INVALID_VALUE);
        detail::MakeAttributes(doc, element);
        const detail::Declaring result =
            detail::DeclareNamespace(doc, element, prefix.empty() ? "" : local, value);
        // Only a conflict is refused; declaring again what is already declared succeeds.
        if (result == detail::Declaring::Conflict)
            RefuseEdit("The declaration " + name + "=\"" + value +
                           "\" would change the namespace of names already in the document",
                       DOM_E_NAMESPACE_CONFLICT);
        doc.Edited(element, detail::DocumentState::Edit::StartTag);
        return;
    }
    // Must come before the lookups below: FindAttribute finds nothing while the attributes are in
    // the tag, and the edit would then attach a second attribute of the same name.
    detail::MakeAttributes(doc, element);
    // Stays empty for a name without a prefix: in XML the default namespace does not apply to
    // attributes, so the element's own is not used.
    std::string_view uri;
    if (!prefix.empty()) {
        const auto declared = detail::LookupNamespace(doc, element, prefix);
        if (!declared)
            RefuseEdit("Undeclared namespace prefix in attribute name \"" + name +
                           "\": no xmlns:" + std::string(prefix) +
                           " declaration on the element or above; declare it first, or give a name "
                           "without a prefix",
                       DOM_E_UNDECLARED_PREFIX);
        uri = *declared;
    }
    // With p and q both bound to "u", setting q:x on an element that has p:x finds p:x here and is
    // refused, since the two would be one attribute written twice. Setting p:x again finds the
    // same spelling and goes on.
    const detail::QName* qualified = doc.Name(name, uri);
    // A reload reads two prefixes of one namespace as the same name.
    if (const Attr* same = doc.FindAttr(element, qualified);
        same != nullptr && same->name->qualified != name)
        RefuseEdit("The attribute \"" + name + "\" is the attribute \"" +
                       std::string(same->name->qualified) + "\" that <" +
                       std::string(element->name->qualified) + "> already has: both are \"" +
                       std::string(local) + "\" in the namespace " + std::string(uri) +
                       "; write it as \"" + std::string(same->name->qualified) + "\"",
                   DOM_E_INVALID_NAME);
    // Stored as a reload would read it, so that reading it now and after a reload agree.
    const std::string raw = doc.AsReloaded(element, qualified, detail::RawValue(value));
    if (Attr* existing = FindAttribute(doc, element, name)) {
        // The value it already has changes nothing a save writes, however it was written.
        if (doc.Text(existing->raw) != raw && !HasValue(doc, *existing, doc.ExpandValue(raw))) {
            // The new text is a local string, so the document has to keep its own copy for the
            // record to refer to.
            doc.SetAttributeValue(existing, doc.Keep(raw));
        }
        // Runs whether or not the value was replaced above.
        detail::AttributeEdited(doc, element, qualified);
        return;
    }
    detail::AttachAttribute(doc, element, doc.NewAttr(qualified, doc.Keep(raw), false), nullptr);
}

} // namespace xmldoc
