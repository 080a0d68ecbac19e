/*
 * Looks up the entities a DTD declares and expands the references in raw attribute values. An
 * expansion copies plain text, turns character references into characters and recurses into the
 * replacement text of each entity, under a limit on size and one on depth. The document's own
 * lookups go through an index that the first of them fills, while the free functions ask libxml2
 * each time and need only the DTD's holder. Since that first lookup writes to the document, it
 * must not happen during a save.
 */
#include "tree/Tree.h"

#include "shared/Names.h"
#include "shared/Text.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cassert>
#include <libxml/entities.h>
#include <libxml/valid.h>

namespace xmldoc::detail {

// expanded must be greater than limit, as the unsigned difference would wrap otherwise: 1200
// against 1000 reads "200 more than the 1000".
std::string PastExpansionLimit(const std::string& what, std::uint64_t expanded,
                               std::uint64_t limit) {
    return what + " " + std::to_string(expanded) + " characters, " +
           std::to_string(expanded - limit) + " more than the " + std::to_string(limit) +
           " characters a document of this size may expand to: write the text out, or nest "
           "fewer entity references";
}

const Node* DocumentState::EntityContent(std::string_view name) const {
    const auto found = entityContent.find(name);
    return found != entityContent.end() ? found->second : nullptr;
}

namespace {

// Null means there is no replacement text to use, and external tells the two cases apart: false
// for an unknown name, true for an entity of another kind than internal general or predefined. An
// internal entity without content gives "" and not null. The pointer is into the entity itself, so
// it lasts no longer than that does.
const char* ReplacementOf(const xmlEntity* entity, bool* external) {
    if (external != nullptr)
        *external = false;
    if (entity == nullptr)
        return nullptr;
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
        entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        if (external != nullptr)
            *external = true;
        return nullptr;
    }
    return entity->content != nullptr ? AsChars(entity->content) : "";
}

const xmlEntity* EntityOf(xmlDocPtr dtd, std::string_view name) {
    if (dtd == nullptr)
        return nullptr;
    const std::string copy(name);
    return xmlGetDocEntity(dtd, AsXmlChars(copy.c_str()));
}

} // namespace

const xmlEntity* DocumentState::FindEntity(std::string_view name) const {
    // The index holds the internal subset's; the parser reads no external one.
    if (dtd == nullptr || dtd->intSubset == nullptr || dtd->intSubset->entities == nullptr ||
        dtd->extSubset != nullptr)
        return EntityOf(dtd, name);
    if (!entityIndexMade) {
        assert(!Saving() && "a save reads no cache that fills");
        // Set before the scan, so that the table is walked once even if it yields nothing.
        entityIndexMade = true;
        // xmlHashScan takes a plain function pointer, so the lambda captures nothing and gets the
        // index through the data argument.
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->intSubset->entities),
            [](void* payload, void* index, const xmlChar* entityName) {
                static_cast<decltype(entityIndex)*>(index)->emplace(
                    View(entityName), static_cast<const xmlEntity*>(payload));
            },
            &entityIndex);
    }
    const auto found = entityIndex.find(name);
    // A miss is not final: libxml2 is asked as well, which knows lt, gt, amp, quot and apos
    // without any declaration.
    return found != entityIndex.end() ? found->second : EntityOf(dtd, name); // predefined
}

const char* DocumentState::EntityReplacement(std::string_view name, bool* external) const {
    return ReplacementOf(FindEntity(name), external);
}

const char* EntityReplacement(xmlDocPtr dtd, std::string_view name, bool* external) {
    return ReplacementOf(EntityOf(dtd, name), external);
}

// For an attribute declared as NMTOKENS, say, "  a  b " comes back as "a b", which is what parsing
// the saved value would give.
std::string DocumentState::AsReloaded(const Node* element, const QName* attr,
                                      std::string raw) const {
    if (!DeclaresTokenizedAttribute(dtd, element->name->qualified, attr->prefix, attr->local))
        return raw;
    return CollapseSpaces(raw);
}

bool DeclaresTokenizedAttribute(xmlDocPtr dtdHolder, std::string_view element,
                                std::string_view prefix, std::string_view local) {
    if (dtdHolder == nullptr || dtdHolder->intSubset == nullptr)
        return false;
    // The DTD keys an attribute by its element's name as written and its own prefix and local
    // name.
    const std::string elementName(element);
    const std::string localName(local);
    const std::string prefixName(prefix);
    // An attribute without a prefix is looked up with null, libxml2's mark for none; an empty
    // string would be a different key.
    const xmlAttributePtr declared = xmlGetDtdQAttrDesc(
        dtdHolder->intSubset, AsXmlChars(elementName.c_str()), AsXmlChars(localName.c_str()),
        prefixName.empty() ? nullptr : AsXmlChars(prefixName.c_str()));
    // An undeclared attribute counts as CDATA, so its spaces are kept.
    return declared != nullptr && declared->atype != XML_ATTRIBUTE_CDATA;
}

namespace {

constexpr int kMaxEntityDepth = 40;

// replacement: the replacement text of a general entity by name, null where there is none.
template <typename Replacement>
Expansion AppendExpandedFrom(const Replacement& replacementOf, std::string_view raw,
                             std::size_t end, std::string& out, int depth) {
    // The value itself is depth 0, so 40 nested replacements pass and the next is refused. This is
    // what stops an entity whose text refers to itself: "&a;" inside a adds no characters, so the
    // size limit would never be reached.
    if (depth > kMaxEntityDepth)
        return Expansion::TooDeep;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t ampersand = std::min(raw.find('&', at), raw.size());
        // Marks where this piece begins in out, so that only its own white space is changed. At
        // depth 0 white space is left alone, because in a raw value a tab or line feed stands for
        // one written as a reference.
        const std::size_t literal = out.size();
        out.append(raw.substr(at, ampersand - at));
        // White space that an entity's replacement text holds becomes a space.
        if (depth > 0)
            for (std::size_t i = literal; i < out.size(); ++i)
                if (IsXmlSpace(out[i]))
                    out[i] = ' ';
        if (ampersand == raw.size())
            break;
        const auto close = raw.find(';', ampersand);
        // An '&' with no ';' after it is plain text. The replacement libxml2 holds for amp is such
        // a lone '&', and it comes out here.
        if (close == std::string_view::npos) {
            out.append(raw.substr(ampersand));
            break;
        }
        const std::string_view reference = raw.substr(ampersand + 1, close - ampersand - 1);
        at = close + 1;
        if (reference.starts_with('#')) {
            // The character goes straight to out and is not scanned again, so &#38;lt; yields the
            // text &lt; and not '<'.
            AppendUtf8(CharacterReference(reference.substr(1)), out);
        } else if (const char* replacement = replacementOf(reference)) {
            if (const Expansion inner =
                    AppendExpandedFrom(replacementOf, replacement, end, out, depth + 1);
                inner != Expansion::Done)
                return inner;
        }
        // end is a size of out as a whole, not of this level's share. Checking after each
        // reference lets nested text stop the expansion early, and the result then passes up
        // through the levels.
        if (out.size() > end)
            return Expansion::TooLarge;
    }
    return Expansion::Done;
}

} // namespace

// limit counts only what this call adds: with 10 bytes already in out and a limit of 100, end is
// 110. If the result is not Done, out keeps what was appended so far.
Expansion AppendExpanded(xmlDocPtr dtd, std::string_view raw, std::size_t limit, std::string& out) {
    return AppendExpandedFrom(
        [dtd](std::string_view name) { return EntityReplacement(dtd, name); }, raw,
        out.size() + limit, out, 0);
}

// A value without '&' is returned as it is, with no lookup and no limit applied.
std::string DocumentState::ExpandValue(std::string_view raw) const {
    if (raw.find('&') == std::string_view::npos)
        return std::string(raw);
    std::string value;
    // The load refused a value past it; an edit adds no references.
    const std::uint64_t limit = ExpansionLimit(file.bytes.size());
    const auto replacementOf = [this](std::string_view name) { return EntityReplacement(name); };
    switch (AppendExpandedFrom(replacementOf, raw, static_cast<std::size_t>(limit), value, 0)) {
    case Expansion::Done:
        return value;
    case Expansion::TooLarge:
        throw EOleException("The value expands to more than " + std::to_string(limit) +
                                " characters",
                            DOM_E_VALUE_TOO_LARGE);
    case Expansion::TooDeep:
        break;
    }
    // Carries the same code as a value that is too large, so only the message tells the two apart.
    throw EOleException("Entity references are nested too deeply", DOM_E_VALUE_TOO_LARGE);
}

} // namespace xmldoc::detail
