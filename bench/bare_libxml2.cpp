// The floor for any libxml2-based tool: parse a file from memory, set one attribute of the
// first root child of a name, serialise. No checks, no safe replacement, no freeing.
//   bare-libxml2 FILE NODE ATTR VALUE
#include <fstream>
#include <iterator>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), argv[1], nullptr,
                                  XML_PARSE_NONET | XML_PARSE_COMPACT);
    if (doc == nullptr)
        return 1;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    const auto* name = reinterpret_cast<const xmlChar*>(argv[2]);
    xmlNodePtr node = root->children;
    while (node != nullptr && !(node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, name)))
        node = node->next;
    if (node == nullptr)
        node = xmlNewChild(root, nullptr, name, nullptr);
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(argv[3]),
               reinterpret_cast<const xmlChar*>(argv[4]));
    return xmlSaveFileEnc(argv[1], doc, "UTF-8") < 0 ? 1 : 0;
}
