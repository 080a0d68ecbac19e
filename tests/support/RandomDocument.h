#pragma once

#include <random>
#include <string>

namespace testsupport {

// A random well-formed document exercising what a round trip can lose: namespaces with
// prefixes and a default, mixed content, CDATA, comments, processing instructions, internal
// entities, non-ASCII text and attribute values holding quotes, &, <, tabs and line breaks.
std::string RandomDocument(std::mt19937& random);

// A random attribute value or name, valid or not, for driving the node actions.
std::string RandomValue(std::mt19937& random);
std::string RandomName(std::mt19937& random);

} // namespace testsupport
