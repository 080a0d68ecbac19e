// A process for the kill tests, which it runs as another user where they must:
//   save_step_child save FILE STEP N   opens FILE, sets attribute "mark" of the first root child
//                                      to a long value, saves, and kills itself with SIGKILL the
//                                      Nth time the save reaches STEP ("none": never)
//   save_step_child open FILE          opens FILE and prints "copy PATH" for a recovery copy the
//                                      document names, "clean" for none, or "error MESSAGE"
// Exit status 0, or 1 with the error on standard output.
#include "save/FileReplacement.h"
#include "xmldoc/XMLDocument.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (!(mode == "save" && argc == 5) && !(mode == "open" && argc == 3)) {
        std::fprintf(stderr, "usage: save_step_child save FILE STEP N | open FILE\n");
        return 2;
    }
    const std::string path = argv[2];
    try {
        xmldoc::TXMLDocument doc;
        doc.LoadFromFile(path);
        if (mode == "open") {
            if (doc.RecoveryCopy().empty())
                std::printf("clean\n");
            else
                std::printf("copy %s\n", doc.RecoveryCopy().c_str());
            return 0;
        }
        const std::string step = argv[3];
        int remaining = std::stoi(argv[4]);
        xmldoc::detail::SetSaveStepHook([&](const char* reached) {
            if (step == reached && --remaining == 0)
                ::kill(::getpid(), SIGKILL);
        });
        // Longer than before, near the start: every byte after it moves, so that a file cut or
        // mixed half way shows.
        doc.DocumentElement().ChildNodes().Get(0).SetAttribute("mark", std::string(300, 'm'));
        doc.SaveToFile(path);
        std::printf("saved\n");
        return 0;
    } catch (const std::exception& error) {
        std::printf("error %s\n", error.what());
        return 1;
    }
}
