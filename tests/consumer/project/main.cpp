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
    return 0;
}
