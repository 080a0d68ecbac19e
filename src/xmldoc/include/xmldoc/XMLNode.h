#pragma once

#include "xmldoc/Export.h"
#include "xmldoc/Progress.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace xmldoc {

namespace detail {
struct NodeImpl;
}

class IXMLNodeList;

// An attribute value: empty when there is no value.
using OleVariant = std::optional<std::string>;

enum class TNodeType {
    Element,
    Attribute,
    Text,
    CData,
    EntityRef,
    ProcessingInstruction,
    Comment,
    Document,
    DocumentType,
    Other,
};

// A cheap, copyable handle on one node of a document. A default-constructed handle is the null
// node. A handle keeps its document's tree alive, and with it every node it held, removed
// nodes and clones included. Every operation on the null node raises EXMLDocError, except the
// test for null, comparison and HasAttribute.
class BASICXML_EXPORT IXMLNode {
public:
    IXMLNode() = default;

    explicit operator bool() const noexcept { return FImpl != nullptr; }
    // Same node of the same document (two null handles are equal).
    bool operator==(const IXMLNode& other) const noexcept;

    TNodeType NodeType() const;
    // Qualified name for elements and attributes; "#text", "#cdata-section", "#comment",
    // "#document", a processing instruction's target, "xmlns" or "xmlns:p" otherwise.
    std::string NodeName() const;
    std::string LocalName() const;
    // Namespace URI, "" when the node is in no namespace.
    std::string NamespaceURI() const;
    // The root element's parent is the document node; the document node, attributes and
    // clones have none (null).
    IXMLNode ParentNode() const;

    // Every child node, in document order.
    IXMLNodeList ChildNodes() const;
    // A child of the root keeps its content in the file's bytes until something walks it, and
    // reading it then takes as long as the content is large. This reads it now, telling
    // progress (ReadingContent, in bytes); a cancel raises EAbort and leaves the document as it
    // was. Nothing to read, or not an element: returns at once.
    void ReadContent(const TProgress& progress) const;
    // Every attribute of an element: namespace declarations first, then the others.
    IXMLNodeList AttributeNodes() const;

    // Appends a new element as the last child. A name without a prefix takes this node's
    // prefix and namespace; a prefix must be declared in scope. Raises EOleException on an
    // invalid name or one the file's encoding cannot write, leaving the document unchanged.
    IXMLNode AddChild(const std::string& name);
    // A copy of this node (with attributes; with its whole subtree when deep), in no list.
    IXMLNode CloneNode(bool deep) const;
    // Raises EOleException, changing nothing, where these copies of this node's content (clones
    // not yet added) cannot all be added to target, as adding them one by one would then fail
    // part way through: target in another document or not in it, or the document's entity
    // references taken past what a file of its size may expand to.
    void RequireRoomForCopies(std::span<const IXMLNode> copies, const IXMLNode& target) const;

    // True when the element has an attribute of exactly this qualified name; never raises.
    bool HasAttribute(const std::string& name) const noexcept;
    // The attribute's value with entity references expanded, or empty when it is missing.
    OleVariant GetAttribute(const std::string& name) const;
    // Sets (or adds) the attribute. Raises EOleException, leaving the document unchanged, on an
    // invalid name, one the file's encoding cannot write, a value that XML cannot hold, a
    // namespace declaration XML reserves, or a second prefix for an attribute the element has.
    void SetAttribute(const std::string& name, const std::string& value);

private:
    friend struct detail::NodeImpl;
    explicit IXMLNode(std::shared_ptr<const detail::NodeImpl> impl) : FImpl(std::move(impl)) {}
    std::shared_ptr<const detail::NodeImpl> FImpl;
};

// The children or the attributes of one node, always read live from the tree.
class BASICXML_EXPORT IXMLNodeList {
public:
    std::size_t Count() const;
    // Entry at a 0-based index; raises EXMLDocError outside 0 .. Count() - 1.
    IXMLNode Get(std::size_t index) const;
    IXMLNode operator[](std::size_t index) const { return Get(index); }
    // The first entry whose qualified or local name equals name (case-sensitive); when the
    // owner has a namespace, only entries of that namespace (ASCII case ignored). Null if none.
    IXMLNode FindNode(const std::string& name) const;
    // Appends a child (moving it if it is attached elsewhere), or attaches an attribute,
    // replacing one of the same name.
    void Add(const IXMLNode& node);
    // Removes every entry, from the front. An empty list stays unchanged and unmodified.
    void Clear();

private:
    friend struct detail::NodeImpl;
    enum class Kind { Children, Attributes };
    IXMLNodeList(IXMLNode owner, Kind kind) : FOwner(std::move(owner)), FKind(kind) {}
    IXMLNode FOwner;
    Kind FKind;
};

} // namespace xmldoc
