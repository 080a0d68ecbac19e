#include "xmldoc/XMLDocument.h"

#include "DocumentState.h"
#include "Parser.h"
#include "Serializer.h"

#include <cstdio>
#include <exception>

namespace xmldoc {

namespace detail {

DocumentState::~DocumentState() {
    // Attributes that are IDs unregister from the document, so the detached go first.
    liveHandles = 0;
    FreeDetachedIfUnreachable();
    xmlFreeDoc(doc);
    arena.reset();
}

void DocumentState::FreeDetachedIfUnreachable() noexcept {
    if (liveHandles != 0)
        return;
    for (xmlNodePtr node : detachedNodes) {
        if (node->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(AsAttribute(node));
        else
            xmlFreeNode(node);
    }
    for (xmlNsPtr ns : detachedNamespaces)
        xmlFreeNs(ns);
    detachedNodes.clear();
    detachedNamespaces.clear();
}

void DocumentState::ChildAppended(xmlNodePtr parent, xmlNodePtr child) {
    modified = true;
    if (!childIndex || childIndex->parent != parent)
        return;
    if (child->type != XML_ELEMENT_NODE) {
        Changed(parent);
        return;
    }
    try {
        childIndex->elementsByLocalName[child->name].push_back(child);
    } catch (...) {
        childIndex.reset(); // only a cache
    }
}

const DocumentState::ChildIndex* DocumentState::IndexFor(xmlNodePtr parent) {
    if (childIndex && childIndex->parent == parent)
        return childIndex.get();
    if (searchedParent != parent || doc->dict == nullptr) {
        searchedParent = parent;
        return nullptr;
    }
    auto index = std::make_unique<ChildIndex>();
    index->parent = parent;
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_PI_NODE || child->type == XML_ENTITY_REF_NODE)
            return nullptr;
        if (child->type == XML_ELEMENT_NODE)
            index->elementsByLocalName[child->name].push_back(child);
    }
    childIndex = std::move(index);
    return childIndex.get();
}

// Room is made before the node is unlinked, so that it is never lost to a failed allocation.
// What is cached about a list whose parent goes with the node is dropped: the parent may be
// freed and its address used again.
void DocumentState::Detach(xmlNodePtr node) {
    if (detachedNodes.size() == detachedNodes.capacity())
        detachedNodes.reserve(detachedNodes.capacity() * 2 + 16);
    const auto goesWithNode = [node](xmlNodePtr parent) {
        for (; parent != nullptr; parent = parent->parent)
            if (parent == node)
                return true;
        return false;
    };
    if (goesWithNode(cachedParent))
        cachedParent = nullptr;
    if (goesWithNode(searchedParent))
        searchedParent = nullptr;
    if (childIndex && goesWithNode(childIndex->parent))
        childIndex.reset();
    xmlUnlinkNode(node);
    detachedNodes.push_back(node);
}

void DocumentState::Detach(xmlNsPtr ns) {
    if (detachedNamespaces.size() == detachedNamespaces.capacity())
        detachedNamespaces.reserve(detachedNamespaces.capacity() * 2 + 16);
    detachedNamespaces.push_back(ns);
}

} // namespace detail

std::string CanonicalFormOfFile(const std::string& fileName) {
    InitializeXMLLibrary();
    return detail::CanonicalFormOfFile(fileName);
}

TXMLDocument::TXMLDocument()
    : FOptions(doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl) {
    InitializeXMLLibrary();
}

TXMLDocument::~TXMLDocument() {
    try {
        Close();
    } catch (const std::exception& error) {
        // A destructor cannot raise: say what was lost instead.
        std::fprintf(stderr, "xmldoc: the document \"%s\" was not saved: %s\n", FFileName.c_str(),
                     error.what());
    } catch (...) {
        std::fprintf(stderr, "xmldoc: the document \"%s\" was not saved\n", FFileName.c_str());
    }
}

bool TXMLDocument::Active() const noexcept {
    return FState != nullptr;
}

void TXMLDocument::SetActive(bool active) {
    if (active == Active())
        return;
    if (active)
        LoadFromFile(FFileName);
    else
        Close();
}

bool TXMLDocument::Modified() const {
    return FState != nullptr && FState->modified;
}

void TXMLDocument::RequireActive() const {
    if (!FState)
        throw EXMLDocError("No active document");
}

void TXMLDocument::LoadFromFile(const std::string& fileName) {
    if (fileName.empty())
        throw EXMLDocError("FileName cannot be blank");
    std::unique_ptr<detail::TreeArena> arena;
    const detail::ReadProgress reading = [this](std::uint64_t done, std::uint64_t total) {
        return !FProgress || FProgress(TProgressPhase::Reading, done, total);
    };
    xmlDocPtr parsed = detail::ParseFile(fileName, &arena, reading);
    auto state = std::make_shared<detail::DocumentState>(parsed, std::move(arena));
    FState = std::move(state);
    FFileName = fileName;
}

void TXMLDocument::SaveToFile(const std::string& fileName) {
    RequireActive();
    if (fileName.empty())
        throw EXMLDocError("FileName cannot be blank");
    detail::SaveToFile(FState->doc, fileName, FProgress);
    FState->modified = false;
}

std::string TXMLDocument::SaveToString() const {
    RequireActive();
    return detail::SerializeToString(FState->doc);
}

std::string TXMLDocument::CanonicalForm() const {
    RequireActive();
    return detail::CanonicalForm(FState->doc);
}

IXMLNode TXMLDocument::Node() const {
    RequireActive();
    FState->FreeDetachedIfUnreachable();
    return detail::NodeImpl::Wrap(FState, detail::AsNode(FState->doc));
}

IXMLNode TXMLDocument::DocumentElement() const {
    RequireActive();
    FState->FreeDetachedIfUnreachable();
    xmlNodePtr root = nullptr;
    for (xmlNodePtr node = FState->doc->children; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            root = node;
    return root != nullptr ? detail::NodeImpl::Wrap(FState, root) : IXMLNode();
}

void TXMLDocument::Close() {
    if (!FState)
        return;
    if ((FOptions & doAutoSave) != 0 && FState->modified && !FFileName.empty())
        SaveToFile(FFileName);
    FState.reset();
}

} // namespace xmldoc
