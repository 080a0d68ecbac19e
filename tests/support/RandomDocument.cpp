/*
 * Builds XML text and node-action inputs by random choice. RandomDocument writes the prolog and
 * root, then Element nests elements recursively, filling them through Text and AttributeValue.
 * Every choice draws on the caller's generator, so with the same standard library an equal
 * starting state gives equal output.
 */
#include "RandomDocument.h"

#include <algorithm>
#include <array>
#include <vector>

namespace testsupport {
namespace {

// The distribution includes both ends, so a bound of 4 gives 0 to 3. A bound of 0 would wrap to
// the largest size_t, so it must be at least 1.
std::size_t Below(std::mt19937& random, std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

template <typename T, std::size_t N>
const T& Pick(std::mt19937& random, const std::array<T, N>& choices) {
    return choices[Below(random, N)];
}

// Escaped character data with the characters that need care, and some that do not.
std::string Text(std::mt19937& random) {
    static const std::array<std::string, 12> pieces{
        "plain", " ",           "&amp;",        "&lt;",
        "&gt;",  "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "&#x9;", "&#13;",       "&e1;",         "\"'"};
    std::string text;
    for (std::size_t i = 0, n = 1 + Below(random, 4); i < n; ++i)
        text += Pick(random, pieces);
    return text;
}

std::string AttributeValue(std::mt19937& random) {
    // Tabs and line breaks are character references because attribute normalisation would turn
    // literal ones into spaces.
    static const std::array<std::string, 11> pieces{
        "v", " ", "&quot;", "'", "&amp;", "&lt;", "&#9;", "&#10;", "&#13;", "\xC3\xA9", "&e2;"};
    std::string value;
    for (std::size_t i = 0, n = Below(random, 5); i < n; ++i)
        value += Pick(random, pieces);
    return value;
}

void Element(std::mt19937& random, std::string& out, int depth) {
    static const std::array<std::string, 6> names{"a", "b", "p:c", "q:d", "e\xC3\xA9", "f-g.h"};
    const std::string name = Pick(random, names);
    out += "<" + name;
    // Rebinding q changes the namespace of every q: name from this element down, until it is bound
    // again.
    if (Below(random, 4) == 0)
        out += " xmlns:q=\"urn:q" + std::to_string(Below(random, 2)) + "\"";
    static const std::array<std::string, 4> attributes{"x", "p:y", "z", "xml:lang"};
    std::vector<std::string> used;
    for (std::size_t i = 0, n = Below(random, 3); i < n; ++i) {
        const std::string attribute = Pick(random, attributes);
        // A repeated attribute name would not be well-formed, so a duplicate draw is dropped and n
        // is only an upper limit.
        if (std::find(used.begin(), used.end(), attribute) != used.end())
            continue;
        used.push_back(attribute);
        out += " " + attribute + "=\"" + AttributeValue(random) + "\"";
    }
    // Bounds the recursion: an element at depth 4 is always empty, as is about one in four above
    // it.
    if (depth > 3 || Below(random, 4) == 0) {
        out += "/>";
        return;
    }
    out += ">";
    for (std::size_t i = 0, n = Below(random, 5); i < n; ++i) {
        switch (Below(random, 7)) {
        case 0:
            out += Text(random);
            break;
        case 1:
            // One section cannot contain ]]>, so the first ends its text with ]] and the second
            // begins with the > that completes it.
            out += "<![CDATA[ <raw> & ]]]]><![CDATA[> ]]>";
            break;
        case 2:
            out += "<!-- comment \xC3\xA9 -->";
            break;
        case 3:
            out += "<?target some data?>";
            break;
        case 4:
            out += "\n  "; // formatting, dropped on loading
            break;
        default:
            Element(random, out, depth + 1);
        }
    }
    out += "</" + name + ">";
}

} // namespace

std::string RandomDocument(std::mt19937& random) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE root [<!ENTITY e1 \"entity &amp; text\"><!ENTITY e2 \"in attr\">]>\n"
        "<!-- before -->\n";
    // Both forms bind p and q for the prefixed names; only the second puts unprefixed elements in
    // a namespace.
    out += Below(random, 2) == 0
               ? "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\""
               : "<root xmlns=\"urn:default\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"";
    out += " xml:space=\"default\">";
    for (std::size_t i = 0, n = 1 + Below(random, 6); i < n; ++i)
        Element(random, out, 0);
    return out + "</root>\n";
}

std::string RandomValue(std::mt19937& random) {
    // The literal is split after \x01 because a hex escape would also swallow the c of control,
    // itself a hex digit.
    static const std::array<std::string, 10> values{"",
                                                    "New value",
                                                    "q\"uote & <tag> 'apos'",
                                                    "tab\there\nline\rreturn",
                                                    "caf\xC3\xA9 \xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80",
                                                    "bad\x01"
                                                    "control",
                                                    "bad\xC3",
                                                    "\xEF\xBF\xBE",
                                                    "  spaced  "};
    return Pick(random, values);
}

std::string RandomName(std::mt19937& random) {
    // Mixes usable names with an empty one, one with a space, one starting with a digit and a
    // prefix RandomDocument never binds.
    static const std::array<std::string, 12> names{
        "N1", "NX",  "a",  "p:c",          "c",       "q:d",
        "",   "a b", "1x", "u:undeclared", "xmlns:r", "\xC3\xA9l\xC3\xA9ment"};
    return Pick(random, names);
}

} // namespace testsupport
