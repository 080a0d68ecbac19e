#pragma once

#include "Arena.h"
#include "xmldoc/XMLNode.h"

#include <cstdint>
#include <libxml/tree.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace xmldoc::detail {

// The parsed tree, shared by the document object and every node handle on it.
struct DocumentState {
    DocumentState(xmlDocPtr parsed, std::unique_ptr<TreeArena> memory)
        : doc(parsed), arena(std::move(memory)) {}
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;
    ~DocumentState();

    // Removed nodes stay allocated while handles may still reach them: until no handle on this
    // document is left, or the tree goes.
    void Detach(xmlNodePtr node);
    void Detach(xmlNsPtr ns);
    void FreeDetachedIfUnreachable() noexcept;

    // Every change marks the document modified; one to a child list also drops what is cached
    // about that list.
    void Changed(xmlNodePtr childListOwner = nullptr) noexcept {
        modified = true;
        if (childListOwner == cachedParent)
            cachedParent = nullptr;
        if (childListOwner != nullptr && childIndex && childIndex->parent == childListOwner)
            childIndex.reset();
        if (childListOwner == searchedParent)
            searchedParent = nullptr;
    }
    // A child appended at the end keeps the positions and the index up to date.
    void ChildAppended(xmlNodePtr parent, xmlNodePtr child);

    // The element children of one parent by interned local name, in document order: built when
    // the same parent is searched twice, so that finding among many children costs one lookup.
    struct ChildIndex {
        xmlNodePtr parent = nullptr;
        std::unordered_map<const xmlChar*, std::vector<xmlNodePtr>> elementsByLocalName;
    };
    // The index for parent, built if needed; null where it cannot serve (a child that is a
    // processing instruction or an entity reference can share an element's name).
    const ChildIndex* IndexFor(xmlNodePtr parent);

    xmlDocPtr doc;
    std::unique_ptr<TreeArena> arena; // where the parsed tree lives; goes after it
    bool modified = false;
    std::size_t liveHandles = 0;
    // The last child reached by index, so that walking a list in order stays linear.
    xmlNodePtr cachedParent = nullptr;
    std::size_t cachedIndex = 0;
    xmlNodePtr cachedChild = nullptr;
    std::unique_ptr<ChildIndex> childIndex;
    xmlNodePtr searchedParent = nullptr; // the parent of the last search without an index
    std::vector<xmlNodePtr> detachedNodes;
    std::vector<xmlNsPtr> detachedNamespaces;
};

// Owns a clone until it is attached to the tree.
struct Orphan {
    Orphan(std::shared_ptr<DocumentState> owner, xmlNodePtr clone, xmlNsPtr declaration,
           xmlNsPtr attributeNamespace)
        : state(std::move(owner)), node(clone), nsDecl(declaration), attrNs(attributeNamespace) {}
    Orphan(const Orphan&) = delete;
    Orphan& operator=(const Orphan&) = delete;
    ~Orphan();

    std::shared_ptr<DocumentState> state;
    xmlNodePtr node; // a cloned node or attribute
    xmlNsPtr nsDecl; // a cloned namespace declaration
    xmlNsPtr attrNs; // the namespace a cloned attribute belongs to, until it is attached
    bool attached = false;
};

struct NodeImpl {
    std::shared_ptr<DocumentState> state;
    xmlNodePtr node = nullptr;    // any node but a namespace declaration (attributes, the document)
    xmlNsPtr nsDecl = nullptr;    // a namespace declaration
    xmlNodePtr nsOwner = nullptr; // the element that declares nsDecl, null for a clone
    std::shared_ptr<Orphan> orphan;

    static IXMLNode Make(NodeImpl impl);
    static IXMLNode Wrap(const std::shared_ptr<DocumentState>& state, xmlNodePtr node,
                         const std::shared_ptr<Orphan>& orphan = nullptr);
    static IXMLNodeList ChildrenOf(const IXMLNode& owner);
    static IXMLNodeList AttributesOf(const IXMLNode& owner);
};

const NodeImpl& ImplOf(const IXMLNode& node);
xmlAttrPtr AsAttribute(xmlNodePtr node);
xmlNodePtr AsNode(xmlAttrPtr attribute);
xmlNodePtr AsNode(xmlDocPtr document);
const char* AsChars(const xmlChar* text);
const xmlChar* AsXmlChars(const std::string& text);
const xmlChar* AsXmlChars(const char* text);

} // namespace xmldoc::detail
