// The speed reference outside libxml2: the same change as bare-libxml2 made with pugixml. Load
// a file, set one attribute of the first root child of a name (appending that child when
// missing), save. Comments, processing instructions, the declaration, the DOCTYPE and
// whitespace-only text are kept and the output is unformatted, so the file keeps its layout.
// pugixml does not expand entities declared in a DTD: it writes "&company;" back as
// "&amp;company;", so on the "mixed" document its output differs from the others'.
//   bare-pugixml FILE NODE ATTR VALUE
#include <pugixml.hpp>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration |
                                pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_ws_pcdata;
    pugi::xml_document doc;
    if (!doc.load_file(argv[1], kParse))
        return 1;
    pugi::xml_node root = doc.document_element();
    if (!root)
        return 1;
    pugi::xml_node node = root.child(argv[2]);
    if (!node)
        node = root.append_child(argv[2]);
    pugi::xml_attribute attribute = node.attribute(argv[3]);
    if (!attribute)
        attribute = node.append_attribute(argv[3]);
    attribute.set_value(argv[4]);
    return doc.save_file(argv[1], "", pugi::format_raw) ? 0 : 1;
}
