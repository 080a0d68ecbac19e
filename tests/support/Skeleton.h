#pragma once

#include <string>

namespace testsupport {

// The three lines the library writes for a missing file, byte for byte.
inline const std::string kSkeleton =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n</root>\r\n";

} // namespace testsupport
