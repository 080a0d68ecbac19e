#include "Runner.h"

#include "TesterActions.h"

#include <map>

namespace tester {
namespace {

constexpr const char* kUsage =
    "Usage: basicxml-run ACTION...\n"
    "Runs the Basic XML tester's actions in order on one open file.\n"
    "\n"
    "Actions:\n"
    "  create FILE              open FILE, writing an empty document first if it is missing\n"
    "  save                     save the open file\n"
    "  read NODE ATTR           print attribute ATTR of root child NODE\n"
    "  write NODE ATTR VALUE    set it, adding NODE under the root when missing\n"
    "  copy NODE TARGET         copy NODE's content into root child TARGET\n"
    "\n"
    "A changed document is saved when the run ends. Exit status: 0 on success, 1 after a\n"
    "failure or a refused write, 2 for bad arguments.\n";

struct Step {
    std::string action;
    std::vector<std::string> texts;
};

// The texts a step gives, in the boxes it fills; the others are empty.
TTextInputs InputsOf(const Step& step) {
    TTextInputs inputs;
    const auto& texts = step.texts;
    if (step.action == "create")
        inputs.fileName = texts[0];
    if (step.action == "read" || step.action == "write")
        inputs.nodeName = texts[0], inputs.attribName = texts[1];
    if (step.action == "write")
        inputs.value = texts[2];
    if (step.action == "copy")
        inputs.nodeName = texts[0], inputs.targetNodeName = texts[1];
    return inputs;
}

bool ParseSteps(const std::vector<std::string>& arguments, std::vector<Step>& steps,
                std::string& problem) {
    static const std::map<std::string, std::size_t> arity{
        {"create", 1}, {"save", 0}, {"read", 2}, {"write", 3}, {"copy", 2}};
    for (std::size_t i = 0; i < arguments.size();) {
        const auto found = arity.find(arguments[i]);
        if (found == arity.end()) {
            problem = "unknown action \"" + arguments[i] + "\"";
            return false;
        }
        if (i + found->second >= arguments.size()) {
            problem =
                "\"" + arguments[i] + "\" needs " + std::to_string(found->second) + " argument(s)";
            return false;
        }
        Step step{arguments[i], {}};
        step.texts.assign(arguments.begin() + static_cast<long>(i) + 1,
                          arguments.begin() + static_cast<long>(i + 1 + found->second));
        steps.push_back(std::move(step));
        i += 1 + found->second;
    }
    if (steps.empty()) {
        problem = "no action given";
        return false;
    }
    return true;
}

} // namespace

int RunTester(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    std::vector<Step> steps;
    std::string problem;
    if (!ParseSteps(arguments, steps, problem)) {
        err << "basicxml-run: " << problem << "\n" << kUsage;
        return 2;
    }

    basicxml::InitializeLibrary();
    TTextInputs inputs;
    TTesterActions actions(inputs, [&out](const std::string& line) { out << line << "\n"; });
    const auto report = [&err](const std::exception& error) {
        err << "error: " << DisplayMessage(error.what()) << "\n";
    };
    int status = 0;
    for (const Step& step : steps) {
        inputs = InputsOf(step);
        try {
            if (step.action == "create")
                actions.Create();
            else if (step.action == "save")
                actions.Save();
            else if (step.action == "read")
                actions.Read();
            else if (step.action == "write")
                status = actions.Write() ? status : 1;
            else
                actions.CopyNode();
        } catch (const std::exception& error) {
            report(error);
            status = 1;
            break;
        }
    }
    try {
        actions.ReleaseFile();
    } catch (const std::exception& error) {
        report(error);
        actions.DiscardFile();
        status = 1;
    }
    out.flush();
    return status;
}

} // namespace tester
