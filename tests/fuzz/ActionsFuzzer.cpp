// Arbitrary sequences of the tester's actions with arbitrary texts: nothing crashes, a refused
// Copy changes nothing, and whatever the actions leave saves and loads again unchanged.
#include "FuzzSupport.h"
#include "TesterActions.h"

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
        const std::size_t wanted = Byte() % 16u; // read before rest.size() is asked
        const std::size_t length = std::min(wanted, rest.size());
        std::string text(rest.substr(0, length));
        rest.remove_prefix(length);
        return text;
    }
};

std::string Canonical(const tester::TTesterActions& actions) {
    return fuzzsupport::Fingerprint(actions.XMLFile()->Document());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    basicxml::InitializeLibrary();
    tester::TTextInputs inputs;
    inputs.fileName = fuzzsupport::ScratchFolder() + "/actions.xml";
    std::remove(inputs.fileName.c_str());
    tester::TTesterActions actions(inputs, [](const std::string&) {});
    actions.Create();
    Reader reader{{reinterpret_cast<const char*>(data), size}};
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
            try {
                if (opcode % 5 == 3)
                    actions.Save();
                else
                    actions.Create(); // lets go (saving) and opens the same file again
            } catch (const basicxml::EOleException&) {
                // A save refused because it would not load again leaves a file that loads.
                fuzzsupport::FingerprintOfFile(inputs.fileName);
            }
        }
    }
    const std::string inMemory = Canonical(actions);
    try {
        actions.Save();
    } catch (const basicxml::EOleException&) {
        // Refused because it would not load again: the file on disk must still load.
        fuzzsupport::FingerprintOfFile(inputs.fileName);
        actions.DiscardFile();
        return 0;
    }
    if (fuzzsupport::FingerprintOfFile(inputs.fileName) != inMemory)
        fuzzsupport::Finding("the saved file differs from the document");
    actions.ReleaseFile();
    return 0;
}
