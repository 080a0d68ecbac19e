// Uses the installed package the way another program would.
#include <basicxml/BasicXML.h>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    basicxml::InitializeLibrary();
    basicxml::TBasicXMLFile::CreateEmptyFile(argv[1]);
    basicxml::TCustomXMLFile file(argv[1]);
    basicxml::IXMLNode node = file.RootNode().AddChild("N1");
    node.SetAttribute("Attrib1", "New value");
    file.Save();
    basicxml::OleVariant value;
    basicxml::ReadAttribute(file.FindRootChild("N1"), "Attrib1", value);
    std::cout << basicxml::NodePath(node, '.') << "[Attrib1] = " << value.value_or("?") << "\n";
    // Raised inside the library, caught here by its type: a shared library must export the
    // exception's type information for this to match.
    try {
        basicxml::TCustomXMLFile missing(std::string(argv[1]) + ".missing");
    } catch (const basicxml::EDOMParseError& error) {
        std::cout << "caught EDOMParseError, line " << error.Line() << "\n";
    }
    return 0;
}
