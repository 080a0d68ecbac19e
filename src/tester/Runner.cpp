#include "Runner.h"

#include "TesterActions.h"

#include <algorithm>
#include <sstream>

namespace tester {
namespace {

// One argument of an action: its name in the usage and the box its text fills.
struct TRunnerArgument {
    const char* name;
    // A pointer to a member, so the table can say which box an argument fills before any
    // TTextInputs exists.
    std::string TTextInputs::*box;
};

// How an action that did not raise ended: it found nothing to read or copy, or it was a Write
// that logged its error line.
enum class TStepResult { Done, FoundNothing, Refused };

TStepResult FoundOrNot(bool found) {
    return found ? TStepResult::Done : TStepResult::FoundNothing;
}

// One action of the runner: what parsing, the usage and the run all read, so they cannot
// disagree.
struct TRunnerAction {
    const char* name;
    std::vector<TRunnerArgument> arguments;
    const char* description;
    TStepResult (*run)(TTesterActions& actions);
};

const std::vector<TRunnerAction>& RunnerActions() {
    static const std::vector<TRunnerAction> actions{
        {"create",
         {{"FILE", &TTextInputs::fileName}},
         "open FILE, writing the skeleton first (declaration, <root>, </root>) if missing",
         [](TTesterActions& a) { return a.Create(), TStepResult::Done; }},
        {"save",
         {},
         "save the open file",
         [](TTesterActions& a) { return a.Save(), TStepResult::Done; }},
        {"read",
         {{"NODE", &TTextInputs::nodeName}, {"ATTR", &TTextInputs::attribName}},
         "print attribute ATTR of root child NODE",
         [](TTesterActions& a) { return FoundOrNot(a.Read()); }},
        {"write",
         {{"NODE", &TTextInputs::nodeName},
          {"ATTR", &TTextInputs::attribName},
          {"VALUE", &TTextInputs::value}},
         "set it, adding NODE under the root when missing",
         [](TTesterActions& a) { return a.Write() ? TStepResult::Done : TStepResult::Refused; }},
        {"copy",
         {{"NODE", &TTextInputs::nodeName}, {"TARGET", &TTextInputs::targetNodeName}},
         "copy NODE's content into root child TARGET",
         [](TTesterActions& a) { return FoundOrNot(a.CopyNode()); }},
    };
    return actions;
}

std::string Usage() {
    std::ostringstream usage;
    usage << "Usage: basicxml-run ACTION...\n"
             "       basicxml-run --help | --version\n"
             "Runs the Basic XML tester's actions in order on one open file.\n"
             "\n"
             "Actions:\n";
    for (const TRunnerAction& action : RunnerActions()) {
        std::string synopsis = action.name;
        for (const TRunnerArgument& argument : action.arguments)
            synopsis += std::string(" ") + argument.name;
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 1, 25), ' ');
        usage << "  " << synopsis << action.description << "\n";
    }
    usage << "\n"
             "A changed document is saved when the run ends. Exit status: 0 on success, 1 after a\n"
             "failure or a refused write, 2 for bad arguments, 3 when a read or copy found no\n"
             "node or attribute and nothing failed.\n";
    return usage.str();
}

// An action and the texts it was given, in the boxes they fill; the other boxes are empty.
struct Step {
    const TRunnerAction* action;
    TTextInputs inputs;
};

// Appends to steps as it goes, so on false the steps before the bad argument are already in there
// and the caller must not run them.
bool ParseSteps(const std::vector<std::string>& arguments, std::vector<Step>& steps,
                std::string& problem) {
    const auto& actions = RunnerActions();
    for (std::size_t i = 0; i < arguments.size();) {
        const auto found =
            std::find_if(actions.begin(), actions.end(),
                         [&](const TRunnerAction& action) { return arguments[i] == action.name; });
        if (found == actions.end()) {
            problem = "unknown action \"" + arguments[i] + "\"";
            return false;
        }
        const std::size_t count = found->arguments.size();
        // The last argument sits at i + count, which must be a valid index. For "read A", i is 0
        // and count is 2, but the size is 2, so it is refused; "save" alone passes with 0 + 0
        // against 1.
        if (i + count >= arguments.size()) {
            problem = "\"" + arguments[i] + "\" needs " + std::to_string(count) + " argument(s)";
            return false;
        }
        Step step{&*found, {}};
        // The texts are taken as they come, even one that spells an action: "create save" opens a
        // file named save.
        for (std::size_t k = 0; k < count; ++k)
            step.inputs.*(found->arguments[k].box) = arguments[i + 1 + k];
        steps.push_back(std::move(step));
        i += 1 + count;
    }
    if (steps.empty()) {
        problem = "no action given";
        return false;
    }
    return true;
}

// A message for the terminal: line feeds alone end its lines, as the terminal's do.
std::string WithLineFeeds(std::string message) {
    // Erasing the carriage return leaves the line feed at the same position, so the search can go
    // on from there.
    for (std::size_t at = message.find("\r\n"); at != std::string::npos;
         at = message.find("\r\n", at))
        message.erase(at, 1);
    return message;
}

} // namespace

int RunTester(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << Usage();
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "basicxml-run " << BASICXML_VERSION << "\n";
        return 0;
    }
    std::vector<Step> steps;
    std::string problem;
    if (!ParseSteps(arguments, steps, problem)) {
        err << "basicxml-run: " << problem << "\n" << Usage();
        return 2;
    }

    basicxml::InitializeLibrary();
    TTextInputs inputs;
    TTesterActions actions(inputs, [&out](const std::string& line) { out << line << "\n"; });
    // The message as it is: the full stop a message box adds would read as part of a quoted line.
    const auto report = [&err](const std::exception& error) {
        err << "error: " << WithLineFeeds(error.what()) << "\n";
    };
    int status = 0;
    bool foundNothing = false;
    for (const Step& step : steps) {
        inputs = step.inputs;
        try {
            const TStepResult result = step.action->run(actions);
            if (result == TStepResult::Refused)
                status = 1;
            foundNothing = foundNothing || result == TStepResult::FoundNothing;
            // Said once, right after the open; the run goes on, the file being usable.
            if (const std::string notice = actions.TakeRecoveryNotice(); !notice.empty())
                err << "warning: " << notice << "\n";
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
    // A failure outweighs what was not found.
    return status == 0 && foundNothing ? kStatusFoundNothing : status;
}

} // namespace tester
