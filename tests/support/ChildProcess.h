#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ChildResult {
    int status = 0; // as waitpid gives it; -1 where the child could not be started
    std::string out;
};

// Runs command (its first word a full path) and waits for it: its status and what it wrote on
// standard output; standard error goes nowhere. environment holds NAME=VALUE settings, over the
// test's own environment, or alone with clearEnvironment. With user, it runs as that user and
// group through setpriv, with no supplementary groups.
ChildResult RunChild(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {},
                     std::optional<uid_t> user = std::nullopt, bool clearEnvironment = false);

} // namespace testsupport
