#pragma once

#include <random>
#include <string>

namespace testsupport {

// What kind of file RandomDocument writes.
struct DocumentKind {
    std::string encoding = "UTF-8"; // or UTF-16, ISO-8859-1, US-ASCII
    bool dtd = true;                // a DTD with internal entities, referred to
    bool namespaces = true;         // prefixes, a default namespace and declarations
};

// A random well-formed document exercising what a round trip can lose: namespaces with
// prefixes and a default, mixed content, CDATA, comments, processing instructions, internal
// entities, non-ASCII text and attribute values holding quotes, &, <, tabs and line breaks.
// The bytes are in the kind's encoding: text it cannot hold is written as references, names
// and comments use what it holds.
std::string RandomDocument(std::mt19937& random, const DocumentKind& kind = {});

// A random attribute value or name, valid or not, for driving the node actions.
std::string RandomValue(std::mt19937& random);
std::string RandomName(std::mt19937& random);

} // namespace testsupport
