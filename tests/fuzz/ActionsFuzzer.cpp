// Arbitrary sequences of the tester's actions with arbitrary texts, on a file in UTF-8, UTF-16,
// ISO-8859-1 or US-ASCII, with or without a DTD and namespaces: nothing crashes, a refused Copy
// changes nothing, and whatever the actions accept saves and loads again unchanged.
#include "FuzzSupport.h"
#include "TesterActions.h"

#include <cstdio>
#include <functional>
#include <string_view>

namespace {

// Reads length-prefixed texts and opcodes from the input.
struct Reader {
    std::string_view rest;
    std::uint8_t Byte() {
        if (rest.empty())
            return 0;
        const auto byte = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return byte;
    }
    std::string Text() {
        const std::uint8_t lengthByte = Byte();
        // The namespaces XML reserves, longer than the texts a length byte gives.
        if (lengthByte == 0xFE)
            return "http://www.w3.org/XML/1998/namespace";
        if (lengthByte == 0xFF)
            return "http://www.w3.org/2000/xmlns/";
        const std::size_t wanted = lengthByte % 16u; // read before rest.size() is asked
        const std::size_t length = std::min(wanted, rest.size());
        std::string text(rest.substr(0, length));
        rest.remove_prefix(length);
        return text;
    }
};

std::string Canonical(const tester::TTesterActions& actions) {
    return fuzzsupport::Fingerprint(actions.XMLFile()->Document());
}

// The file the actions start from, chosen by a byte: none (Create writes the skeleton), or one
// in an encoding, with or without a DTD and namespaces.
std::string StartingFile(std::uint8_t choice) {
    static const char* const kEncodings[] = {"UTF-8", "UTF-16", "ISO-8859-1", "US-ASCII"};
    const std::string encoding = kEncodings[choice % 4];
    const bool dtd = (choice / 4) % 2 != 0;
    const bool namespaces = (choice / 8) % 2 != 0;
    std::string text = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
    if (dtd)
        text += "<!DOCTYPE root [<!ENTITY e \"entity\"><!ATTLIST N1 id ID #IMPLIED "
                "tok NMTOKENS #IMPLIED>]>\n";
    text += namespaces ? "<root xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">\n"
                         "  <N1 a=\"v\" p:x=\"1\">caf&#233;"
                       : "<root>\n  <N1 a=\"v\">caf&#233;";
    text += dtd ? "&e;</N1>\n" : "</N1>\n";
    text += "  <NX/>\n</root>\n";
    if (encoding != "UTF-16")
        return text;
    std::string utf16 = "\xFF\xFE"; // the text is ASCII
    for (const char c : text)
        utf16.append({c, '\0'});
    return utf16;
}

// A save refused after edits the library accepted is a finding: what it accepts, it can save.
void ExpectSaved(const std::function<void()>& save) {
    try {
        save();
    } catch (const basicxml::EOleException& error) {
        fuzzsupport::Finding(std::string("a save after accepted edits was refused: ") +
                             error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    basicxml::InitializeLibrary();
    tester::TTextInputs inputs;
    inputs.fileName = fuzzsupport::ScratchFolder() + "/actions.xml";
    std::remove(inputs.fileName.c_str());
    Reader reader{{reinterpret_cast<const char*>(data), size}};
    if (const std::uint8_t start = reader.Byte(); start % 17 != 16) {
        const std::string text = StartingFile(start);
        if (std::FILE* file = std::fopen(inputs.fileName.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
    }
    tester::TTesterActions actions(inputs, [](const std::string&) {});
    actions.Create();
    for (int step = 0; step < 64 && !reader.rest.empty(); ++step) {
        const std::uint8_t opcode = reader.Byte();
        inputs.nodeName = reader.Text();
        inputs.attribName = reader.Text();
        inputs.value = reader.Text();
        inputs.targetNodeName = reader.Text();
        switch (opcode % 5) {
        case 0:
            actions.Write();
            break;
        case 1: {
            const std::string before = Canonical(actions);
            try {
                actions.CopyNode();
            } catch (const basicxml::Exception&) {
                if (Canonical(actions) != before)
                    fuzzsupport::Finding("a refused Copy node changed the document");
            }
            break;
        }
        case 2:
            actions.Read();
            break;
        default:
            ExpectSaved([&actions, opcode] {
                if (opcode % 5 == 3)
                    actions.Save();
                else
                    actions.Create(); // lets go (saving) and opens the same file again
            });
        }
    }
    const std::string inMemory = Canonical(actions);
    ExpectSaved([&actions] { actions.Save(); });
    if (fuzzsupport::FingerprintOfFile(inputs.fileName) != inMemory)
        fuzzsupport::Finding("the saved file differs from the document");
    actions.ReleaseFile();
    return 0;
}
