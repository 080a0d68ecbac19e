// The canonical form of a file computed by libxml2's own tree and C14N: a second opinion that
// shares nothing with the document layer's tree, serialiser or canonical form. Only the layer's
// parser set-up (options, limits, errors) is shared, so that the file loads as a document loads.
#include "FileCanonicalForm.h"

#include "load/ParserSetup.h"
#include "shared/FileIO.h"
#include "shared/Text.h"
#include "tree/Tree.h"
#include "xmldoc/Errors.h"

#include <libxml/c14n.h>
#include <libxml/xmlsave.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace testsupport {
namespace {

using namespace xmldoc;
using namespace xmldoc::detail;
using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

DocPtr ParseTree(Source& source, const std::string& displayName, int extraOptions) {
    ParserPtr parser = NewParser();
    FirstError errors;
    DocPtr doc(
        ReadAndCheck(parser.get(), source, errors, displayName, kParseOptions | extraOptions),
        &xmlFreeDoc);
    if (!doc)
        errors.Raise(std::nullopt, InputEncoding(*parser));
    return doc;
}

// 1 for xml:space="preserve", 0 for "default", -1 when the element does not say.
int SpaceSetting(xmlNodePtr element) {
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr || !xmlStrEqual(attr->name, AsXmlChars("space")) ||
            !xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE))
            continue;
        xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
        const int setting = xmlStrEqual(value, AsXmlChars("preserve"))  ? 1
                            : xmlStrEqual(value, AsXmlChars("default")) ? 0
                                                                        : -1;
        xmlFree(value);
        return setting;
    }
    return -1;
}

// Whitespace between elements is formatting, not content, except where xml:space keeps it.
void DropWhitespaceText(xmlDocPtr doc) {
    struct Frame {
        xmlNodePtr element;
        bool preserve;
    };
    std::vector<Frame> pending;
    for (xmlNodePtr node = doc->children; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            pending.push_back({node, false});
    while (!pending.empty()) {
        const Frame frame = pending.back();
        pending.pop_back();
        const int setting = SpaceSetting(frame.element);
        const bool preserve = setting < 0 ? frame.preserve : setting == 1;
        for (xmlNodePtr child = frame.element->children; child != nullptr;) {
            xmlNodePtr next = child->next;
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back({child, preserve});
            } else if (!preserve && child->type == XML_TEXT_NODE &&
                       IsWhitespaceOnly(View(child->content))) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }
}

std::optional<std::string> C14N(xmlDocPtr doc) {
    xmlChar* bytes = nullptr;
    const int length = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &bytes);
    if (length < 0) {
        xmlFree(bytes);
        return std::nullopt;
    }
    std::string result(AsChars(bytes), static_cast<std::size_t>(length));
    xmlFree(bytes);
    return result;
}

int CollectBytes(void* context, const char* bytes, int length) {
    static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
    return length;
}

} // namespace

std::string CanonicalFormOfFile(const std::string& fileName) {
    FileHandle file;
    if (const int error = OpenForReading(fileName, file); error != 0)
        throw EDOMParseError("Cannot open \"" + fileName + "\": " + SystemMessage(error), 0, "");
    Source source = Source::File(file.Get(), 0, nullptr);
    const DocPtr loaded = ParseTree(source, fileName, 0);
    DropWhitespaceText(loaded.get());
    if (auto direct = C14N(loaded.get()))
        return *direct;
    // Canonical XML has no entity references: they are expanded in a copy made through
    // libxml2's own serialised form, in UTF-8 whatever the document's encoding.
    std::string bytes;
    xmlSaveCtxtPtr save = xmlSaveToIO(&CollectBytes, nullptr, &bytes, "UTF-8", 0);
    if (save == nullptr || xmlSaveDoc(save, loaded.get()) < 0 || xmlSaveClose(save) < 0)
        throw EOleException("The document could not be serialised", EIO);
    try {
        Source memory = Source::Document(bytes);
        const DocPtr expanded = ParseTree(memory, "memory", XML_PARSE_NOENT);
        if (auto result = C14N(expanded.get()))
            return *result;
    } catch (const EDOMParseError& error) {
        throw EOleException("The document has no canonical form: " + error.Reason(),
                            DOM_E_WRONG_NODE);
    }
    throw EOleException("The document has no canonical form", DOM_E_WRONG_NODE);
}

} // namespace testsupport
