#pragma once

#include <string>

namespace testsupport {

// Every node of a file's tree as the document layer loads it, in document order, with all that
// a save or a node operation reads of it: kinds, names, namespace names, values, attributes,
// and where each stands in the file's text. With contentImplied, the content of the root's
// children is left in the bytes at load and made afterwards, all of it; without, it is built
// at once. The two must describe the same tree. Raises EDOMParseError for a file that does not
// load.
std::string DescribeLoadedTree(const std::string& fileName, bool contentImplied);

} // namespace testsupport
