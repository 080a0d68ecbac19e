#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tester {

// Runs the tester's actions from the command line, exactly as clicks would:
//   basicxml-run ACTION...   with ACTION one of
//   create FILE | save | read NODE ATTR | write NODE ATTR VALUE | copy NODE TARGET
// or basicxml-run --help | --version.
// Log lines go to out. A failure the window would show in a message box goes to err as
// "error: MESSAGE" and stops the run. Returns 0, 1 after a failure or a Write error line,
// 2 for bad arguments, or kStatusFoundNothing when a Read or CopyNode found nothing and
// nothing failed.
inline constexpr int kStatusFoundNothing = 3;
int RunTester(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace tester
