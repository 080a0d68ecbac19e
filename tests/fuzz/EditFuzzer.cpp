// Writes and copies on an arbitrary document keep its file: an unchanged save and a value
// written again change no byte, and after random edits the saved file loads back as the edited
// document, with every byte outside the edited start tags, the new elements and the copy
// targets' content as it was; and what the edits add is dressed like what stands beside it.
//
// The input is a document, optionally followed by a NUL byte and the bytes that choose the
// edits; without them the edits come from a generator seeded by the document's size.
#include "FuzzSupport.h"
#include "basicxml/BasicXML.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The checker's own, like the rest of its scanner: it must not share what it checks.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whitespace, written as itself or as character references, which the loader takes as
// formatting too.
bool IsWhitespaceOnly(std::string_view text) {
    while (!text.empty()) {
        if (IsSpace(text.front())) {
            text.remove_prefix(1);
            continue;
        }
        const auto end = text.find(';');
        if (!text.starts_with("&#") || end == std::string_view::npos)
            return false;
        const std::string_view digits = text.substr(2, end - 2);
        const bool hex = digits.starts_with('x');
        const unsigned long code =
            std::strtoul(std::string(digits.substr(hex ? 1 : 0)).c_str(), nullptr, hex ? 16 : 10);
        if (code > 0x7F || !IsSpace(static_cast<char>(code)))
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

// The root element's content as written, cut into items with a scanner of its own, so that what
// the saved bytes are checked against owes nothing to the code that wrote them.
struct RootContent {
    struct Item {
        bool element = false;
        bool text = false; // character data: neither markup nor an entity reference
        std::string_view bytes;
        std::size_t startTagSize = 0; // elements
        bool selfClosing = false;
    };
    std::string_view beforeRoot; // everything before the root's start tag
    std::string_view rootStartTag;
    std::vector<Item> items;
    std::string_view afterRoot; // from the root's end tag on
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : FText(text) {}

    std::optional<RootContent> Run() {
        RootContent content;
        for (;;) {
            Skip();
            if (At("<?")) {
                if (!SkipPast("?>", 2))
                    return std::nullopt;
            } else if (At("<!--")) {
                if (!SkipPast("-->", 4))
                    return std::nullopt;
            } else if (At("<!DOCTYPE")) {
                if (!Doctype())
                    return std::nullopt;
            } else {
                break;
            }
        }
        if (!At("<"))
            return std::nullopt;
        content.beforeRoot = FText.substr(0, FPos);
        const std::size_t tagStart = FPos;
        bool selfClosing = false;
        if (!StartTag(selfClosing))
            return std::nullopt;
        content.rootStartTag = FText.substr(tagStart, FPos - tagStart);
        if (!selfClosing) {
            while (!At("</")) {
                const std::size_t start = FPos;
                RootContent::Item item;
                if (At("<!--")) {
                    if (!SkipPast("-->", 4))
                        return std::nullopt;
                } else if (At("<![CDATA[")) {
                    if (!SkipPast("]]>"))
                        return std::nullopt;
                } else if (At("<?")) {
                    if (!SkipPast("?>", 2))
                        return std::nullopt;
                } else if (At("<")) {
                    item.element = true;
                    if (!StartTag(item.selfClosing))
                        return std::nullopt;
                    item.startTagSize = FPos - start;
                    if (!item.selfClosing && !ElementRest())
                        return std::nullopt;
                } else if (AtEntityReference()) {
                    if (!SkipPast(";"))
                        return std::nullopt;
                } else {
                    item.text = true;
                    // Text up to markup or an entity reference, which is a node of its own.
                    while (FPos < FText.size() && FText[FPos] != '<' &&
                           !(FPos > start && AtEntityReference()))
                        ++FPos;
                    if (FPos >= FText.size())
                        return std::nullopt;
                }
                item.bytes = FText.substr(start, FPos - start);
                content.items.push_back(item);
            }
        }
        content.afterRoot = FText.substr(FPos);
        return content;
    }

private:
    bool At(std::string_view prefix) const { return FText.substr(FPos).starts_with(prefix); }
    // A reference to a declared entity; character references and the five predefined ones
    // are text.
    bool AtEntityReference() const {
        if (!At("&") || At("&#"))
            return false;
        for (const std::string_view predefined : {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"})
            if (At(predefined))
                return false;
        return true;
    }
    void Skip() {
        while (FPos < FText.size() && IsSpace(FText[FPos]))
            ++FPos;
    }
    // Past the next end, looking from after an opener of that many characters.
    bool SkipPast(std::string_view end, std::size_t opener = 0) {
        const auto found = FText.find(end, FPos + opener);
        if (found == std::string_view::npos)
            return false;
        FPos = found + end.size();
        return true;
    }
    bool SkipQuoted() {
        const auto close = FText.find(FText[FPos], FPos + 1);
        if (close == std::string_view::npos)
            return false;
        FPos = close + 1;
        return true;
    }
    bool Doctype() {
        while (FPos < FText.size() && FText[FPos] != '>' && FText[FPos] != '[') {
            if (FText[FPos] != '"' && FText[FPos] != '\'')
                ++FPos;
            else if (!SkipQuoted())
                return false;
        }
        if (At("[")) {
            ++FPos;
            while (FPos < FText.size() && FText[FPos] != ']') {
                bool skipped = true;
                if (At("<!--"))
                    skipped = SkipPast("-->", 4);
                else if (At("<?"))
                    skipped = SkipPast("?>", 2);
                else if (FText[FPos] == '"' || FText[FPos] == '\'')
                    skipped = SkipQuoted();
                else
                    ++FPos;
                if (!skipped)
                    return false;
            }
        }
        return SkipPast(">");
    }
    bool StartTag(bool& selfClosing) {
        while (++FPos < FText.size()) {
            const char c = FText[FPos];
            if (c == '"' || c == '\'') {
                if (!SkipQuoted())
                    return false;
                --FPos;
            } else if (c == '>') {
                selfClosing = FText[FPos - 1] == '/';
                ++FPos;
                return true;
            }
        }
        return false;
    }
    // After a start tag that is not self-closing: through the matching end tag.
    bool ElementRest() {
        int depth = 1;
        while (depth > 0) {
            const auto next = FText.find('<', FPos);
            if (next == std::string_view::npos)
                return false;
            FPos = next;
            bool skipped = true;
            if (At("<!--")) {
                skipped = SkipPast("-->", 4);
            } else if (At("<![CDATA[")) {
                skipped = SkipPast("]]>");
            } else if (At("<?")) {
                skipped = SkipPast("?>", 2);
            } else if (At("</")) {
                skipped = SkipPast(">");
                --depth;
            } else {
                bool selfClosing = false;
                skipped = StartTag(selfClosing);
                depth += selfClosing ? 0 : 1;
            }
            if (!skipped)
                return false;
        }
        return true;
    }

    std::string_view FText;
    std::size_t FPos = 0;
};

// The element items of root content, each with the whitespace written before it.
struct ElementBytes {
    std::string_view space;
    RootContent::Item item;
    std::string_view Content() const {
        if (item.selfClosing)
            return {};
        const std::string_view inner = item.bytes.substr(item.startTagSize);
        return inner.substr(0, inner.rfind("</"));
    }
};

std::vector<ElementBytes> Elements(const RootContent& content) {
    std::vector<ElementBytes> elements;
    for (std::size_t i = 0; i < content.items.size(); ++i) {
        if (!content.items[i].element)
            continue;
        std::string_view space;
        if (i > 0 && !content.items[i - 1].element && IsWhitespaceOnly(content.items[i - 1].bytes))
            space = content.items[i - 1].bytes;
        elements.push_back({space, content.items[i]});
    }
    return elements;
}

std::vector<std::string_view> OtherItems(const RootContent& content) {
    std::vector<std::string_view> others;
    for (const RootContent::Item& item : content.items)
        if (!item.element && !IsWhitespaceOnly(item.bytes))
            others.push_back(item.bytes);
    return others;
}

// Without the whitespace at its end, character references to white space included.
std::string_view TrimEnd(std::string_view text) {
    for (;;) {
        if (!text.empty() && IsSpace(text.back())) {
            text.remove_suffix(1);
            continue;
        }
        const auto reference = text.rfind("&#");
        if (!text.ends_with(';') || reference == std::string_view::npos ||
            !IsWhitespaceOnly(text.substr(reference)))
            return text;
        text = text.substr(0, reference);
    }
}

// How the file writes what edits add, counted by the checker itself over the first start tags
// from the root's on: the quote most attributes take, and the form most empty elements have.
struct FileHabits {
    char quote = '"';
    std::string_view emptyClose = "/>"; // "/>", " />", or "></" for an end tag
};

constexpr int kHabitTags = 500;
constexpr std::size_t kHabitBytes = std::size_t{1} << 20;

// The quotes of a start tag's attributes, by name, in order.
std::vector<std::pair<std::string_view, char>> AttributeQuotes(std::string_view tag) {
    std::vector<std::pair<std::string_view, char>> quotes;
    std::size_t pos = 1;
    while (pos < tag.size() && !IsSpace(tag[pos]) && tag[pos] != '>' && tag[pos] != '/')
        ++pos;
    for (;;) {
        while (pos < tag.size() && IsSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size() || tag[pos] == '>' || tag[pos] == '/')
            return quotes;
        const std::size_t name = pos;
        while (pos < tag.size() && tag[pos] != '=' && !IsSpace(tag[pos]))
            ++pos;
        const std::size_t quote = tag.find_first_of("\"'", pos);
        if (quote == std::string_view::npos)
            return quotes;
        quotes.emplace_back(tag.substr(name, pos - name), tag[quote]);
        const std::size_t close = tag.find(tag[quote], quote + 1);
        if (close == std::string_view::npos)
            return quotes;
        pos = close + 1;
    }
}

FileHabits HabitsOf(std::string_view bytes, std::size_t rootStart) {
    const std::string_view text = bytes.substr(rootStart, kHabitBytes);
    std::size_t doubles = 0;
    std::size_t singles = 0;
    std::array<std::size_t, 3> forms{}; // "/>", " />", end tag
    std::size_t pos = 0;
    for (int tags = 0; tags < kHabitTags;) {
        pos = text.find('<', pos);
        if (pos == std::string_view::npos)
            break;
        const std::string_view rest = text.substr(pos);
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<!--")) {
            end = text.find("-->", pos + 4);
        } else if (rest.starts_with("<![CDATA[")) {
            end = text.find("]]>", pos);
        } else if (rest.starts_with("<?")) {
            end = text.find("?>", pos + 2);
        } else if (rest.starts_with("</")) {
            end = pos + 2;
        } else {
            char quote = 0;
            for (end = pos + 1; end < text.size(); ++end) {
                if (quote != 0) {
                    quote = text[end] == quote ? 0 : quote;
                } else if (text[end] == '"' || text[end] == '\'') {
                    quote = text[end];
                } else if (text[end] == '>') {
                    break;
                }
            }
            if (end >= text.size())
                break;
            ++end;
            const std::string_view tag = text.substr(pos, end - pos);
            for (const auto& attribute : AttributeQuotes(tag))
                ++(attribute.second == '"' ? doubles : singles);
            if (tag.ends_with("/>"))
                ++forms[IsSpace(tag[tag.size() - 3]) ? 1 : 0];
            else if (text.substr(end).starts_with("</"))
                ++forms[2];
            ++tags;
        }
        if (end == std::string_view::npos)
            break;
        pos = end;
    }
    FileHabits habits;
    habits.quote = singles > doubles ? '\'' : '"';
    const std::array<std::string_view, 3> closes{"/>", " />", "></"};
    for (std::size_t form = 0; form < forms.size(); ++form) {
        bool most = true;
        for (std::size_t other = 0; other < forms.size(); ++other)
            most = most && (other == form || forms[other] < forms[form]);
        if (most)
            habits.emptyClose = closes[form];
    }
    return habits;
}

// From the last line break of whitespace: that line break and the indentation after it.
std::string_view LastLine(std::string_view space) {
    const auto lineFeed = space.rfind('\n');
    return space.substr(lineFeed > 0 && space[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed);
}

// The nodes of content cut into items: each with the formatting written before it; the
// formatting before the end tag last, as a node of none.
struct SpacedNode {
    std::string_view space;
    const RootContent::Item* node = nullptr;
};
std::vector<SpacedNode> SpacedNodes(const std::vector<RootContent::Item>& items, std::size_t end) {
    std::vector<SpacedNode> nodes;
    std::string_view space;
    for (std::size_t i = 0; i < end; ++i) {
        if (!items[i].element && items[i].text && IsWhitespaceOnly(items[i].bytes)) {
            space = items[i].bytes;
            continue;
        }
        nodes.push_back({space, &items[i]});
        space = {};
    }
    nodes.push_back({space, nullptr});
    return nodes;
}

// The whitespace a new element gets after the nodes before it, where a line break stands
// before one of them: one line break and the indentation of the last such, all of its
// whitespace where every such has a blank line; nothing where that rule does not decide.
std::optional<std::string_view> ExpectedSpaceOfNewElement(const std::vector<SpacedNode>& before) {
    // The library looks back over at most 64 children.
    if (before.size() > 60 || (before.size() >= 2 && before[before.size() - 2].node->text))
        return std::nullopt;
    std::string_view last;
    bool doubleSpaced = true;
    for (std::size_t i = 0; i + 1 < before.size(); ++i) {
        const auto lineFeeds = std::count(before[i].space.begin(), before[i].space.end(), '\n');
        if (lineFeeds == 0)
            continue;
        last = before[i].space;
        doubleSpaced = doubleSpaced && lineFeeds > 1;
    }
    if (last.empty())
        return std::nullopt;
    return doubleSpaced ? last : LastLine(last);
}

// Whether a copy of content whose nodes these are puts its end tag on a line of its own: at
// the content's first line break; after text (which takes that line away) where the source's
// last node stood before formatting and its end tag and the content breaks lines.
bool CopyEndsOnALineOfItsOwn(const std::vector<SpacedNode>& nodes) {
    const std::size_t count = nodes.size() - 1;
    std::vector<bool> breaksBefore(count + 1, false); // some node before this one breaks a line
    for (std::size_t i = 0; i < count; ++i) {
        const RootContent::Item& node = *nodes[i].node;
        const bool breaks =
            (node.text ? node.bytes : nodes[i].space).find('\n') != std::string_view::npos;
        breaksBefore[i + 1] = breaksBefore[i] || breaks;
    }
    const std::string_view last = nodes.back().space;
    const bool formattingLast =
        !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return IsSpace(c); });
    bool ownLine = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (nodes[i].node->text) {
            ownLine = false;
            continue;
        }
        if (ownLine)
            continue;
        const std::size_t own = i > 0 && nodes[i - 1].node->text ? i - 1 : i;
        ownLine = breaksBefore[own] ? formattingLast && i + 1 == count : breaksBefore[own + 1];
    }
    return ownLine;
}

// What the edits did to each element child of the root, by its place among them.
struct ElementModel {
    bool original = true;
    bool tagChanged = false;
    std::optional<std::string> content; // set once a copy replaced it
    // An edit wrote xml:space on it, or copied it there: its whitespace may be content.
    bool spaceWritten = false;
};

// The edits' choices: from the input's tail, or from a generator when it has none.
class Choices {
public:
    Choices(std::string_view bytes, std::uint32_t seed) : FBytes(bytes), FRandom(seed) {}
    bool Empty() const { return FFromBytes && FBytes.empty(); }
    void UseBytes(bool fromBytes) { FFromBytes = fromBytes; }
    std::size_t Pick(std::size_t count) {
        if (count == 0)
            return 0;
        if (!FFromBytes)
            return static_cast<std::size_t>(FRandom() % count);
        if (FBytes.empty())
            return 0;
        const auto byte = static_cast<unsigned char>(FBytes.front());
        FBytes.remove_prefix(1);
        return byte % count;
    }

private:
    std::string_view FBytes;
    std::minstd_rand FRandom;
    bool FFromBytes = true;
};

constexpr std::array<const char*, 4> kNewNames{"N1", "NX", "item", "p:q"};
constexpr std::array<const char*, 5> kNewAttributes{"Attrib1", "a", "id", "xml:lang", "xml:space"};
constexpr std::array<const char*, 11> kValues{"New value",
                                              "preserve",
                                              "default",
                                              "",
                                              "  a  b  ",
                                              "x & y",
                                              "<tag/>",
                                              "it's \"so\"",
                                              "tab\there\nline",
                                              "\xC3\xA9\xE2\x82\xAC",
                                              "]]>"};

// The element children of the root, for picking names.
std::vector<basicxml::IXMLNode> RootElements(const basicxml::TCustomXMLFile& file) {
    std::vector<basicxml::IXMLNode> elements;
    const basicxml::IXMLNodeList children = file.RootNode().ChildNodes();
    for (std::size_t i = 0; i < children.Count(); ++i)
        if (children[i].NodeType() == xmldoc::TNodeType::Element)
            elements.push_back(children[i]);
    return elements;
}

// The place of a root child among the root's element children.
std::size_t ElementIndex(const basicxml::TCustomXMLFile& file, const basicxml::IXMLNode& node) {
    const std::vector<basicxml::IXMLNode> elements = RootElements(file);
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i] == node)
            return i;
    fuzzsupport::Finding("a root child found by name is not among the root's elements");
}

// Saves; false where the document's encoding cannot be written so that a parser finds the
// markup: the save says so and leaves the file as it was.
bool Saved(basicxml::TCustomXMLFile& file) {
    const std::string before = ReadFile(file.FileName());
    try {
        file.Save();
        return true;
    } catch (const basicxml::EOleException& error) {
        if (!std::string_view(error.what()).starts_with("Cannot write the encoding") ||
            ReadFile(file.FileName()) != before)
            fuzzsupport::Finding(std::string("a save was refused: ") + error.what());
        return false;
    }
}

void ExpectSavedUnchanged(basicxml::TCustomXMLFile& file, const std::string& bytes,
                          const char* what) {
    if (!Saved(file))
        return;
    const std::string saved = ReadFile(file.FileName());
    if (saved == bytes)
        return;
    std::size_t at = 0;
    while (at < saved.size() && at < bytes.size() && saved[at] == bytes[at])
        ++at;
    std::fprintf(stderr, "first difference at byte %zu:\nwas:   %s\nsaved: %s\n", at,
                 bytes.substr(at, 60).c_str(), saved.substr(at, 60).c_str());
    fuzzsupport::Finding(what);
}

class EditRun {
public:
    // Without tracking (a file the scanner cannot read) the edits run unchecked byte by byte.
    EditRun(basicxml::TCustomXMLFile& file, Choices& choices, bool tracking)
        : FFile(file), FChoices(choices), FTracking(tracking) {}

    // A root child's name: an existing one, or one of a few new ones.
    std::string NodeName() {
        const std::vector<basicxml::IXMLNode> elements = RootElements(FFile);
        const std::size_t pick = FChoices.Pick(elements.size() + kNewNames.size());
        return pick < elements.size() ? elements[pick].NodeName()
                                      : kNewNames[pick - elements.size()];
    }

    // Writes the value an attribute already has: the file must not change.
    void WriteOwnValue() {
        const std::vector<basicxml::IXMLNode> elements = RootElements(FFile);
        if (elements.empty())
            return;
        basicxml::IXMLNode element = elements[FChoices.Pick(elements.size())];
        const basicxml::IXMLNodeList attributes = element.AttributeNodes();
        if (attributes.Count() == 0)
            return;
        const basicxml::IXMLNode attribute = attributes[FChoices.Pick(attributes.Count())];
        if (!Saved(FFile))
            return;
        const std::string bytes = ReadFile(FFile.FileName());
        basicxml::OleVariant value;
        try {
            if (!basicxml::ReadAttribute(element, attribute.NodeName(), value) || !value)
                return;
            element.SetAttribute(attribute.NodeName(), *value);
        } catch (const basicxml::EOleException&) {
            return; // a value past the expansion budget, or a name the document cannot take
        }
        ExpectSavedUnchanged(FFile, bytes, "writing an attribute's own value changed the file");
    }

    void Write(std::vector<ElementModel>& model) {
        const std::string name = NodeName();
        std::string attribute;
        basicxml::IXMLNode node = FFile.FindRootChild(name);
        if (node && node.AttributeNodes().Count() > 0 && FChoices.Pick(2) == 0)
            attribute =
                node.AttributeNodes()[FChoices.Pick(node.AttributeNodes().Count())].NodeName();
        else
            attribute = kNewAttributes[FChoices.Pick(kNewAttributes.size())];
        const std::string value = kValues[FChoices.Pick(kValues.size())];
        try {
            const bool existed = static_cast<bool>(node);
            if (!existed) {
                node = FFile.RootNode().AddChild(name);
                if (FTracking)
                    model.push_back({false, true, std::nullopt});
            }
            // A refused value leaves the new element, as the tester's Write does.
            node.SetAttribute(attribute, value);
            if (FTracking) {
                ElementModel& written = model[ElementIndex(FFile, node)];
                written.tagChanged = written.tagChanged || existed;
                written.spaceWritten = written.spaceWritten || attribute == "xml:space";
            }
        } catch (const basicxml::EOleException&) {
            // A name the document cannot take: refused, nothing else changes.
        }
    }

    void Copy(std::vector<ElementModel>& model, const RootContent& original) {
        const basicxml::IXMLNode source = FFile.FindRootChild(NodeName());
        const std::string target = NodeName();
        // A name can also find a processing instruction: the model follows elements only.
        const basicxml::IXMLNode found = FFile.FindRootChild(target);
        if (!source || source.NodeType() != xmldoc::TNodeType::Element ||
            (found && found.NodeType() != xmldoc::TNodeType::Element))
            return;
        const std::size_t sourceIndex = ElementIndex(FFile, source);
        const basicxml::IXMLNode existing = FFile.FindRootChild(target);
        try {
            FFile.CopyNodeTo(target, source);
        } catch (const basicxml::EOleException&) {
            return; // refused: the document is as it was
        }
        if (existing == source)
            return;
        const std::vector<ElementBytes> before = Elements(original);
        const std::string content =
            model[sourceIndex].content
                ? *model[sourceIndex].content
                : std::string(model[sourceIndex].original ? before[sourceIndex].Content() : "");
        if (!existing)
            model.push_back({false, true, std::nullopt});
        // A new target in another namespace than the root's is not found by name again: it is
        // the last element.
        const basicxml::IXMLNode copied = existing ? existing : FFile.FindRootChild(target);
        ElementModel& changed = model[copied ? ElementIndex(FFile, copied) : model.size() - 1];
        changed.tagChanged = true;
        changed.content = content;
        // The copy takes the source's attributes, xml:space among them.
        changed.spaceWritten = model[sourceIndex].spaceWritten;
    }

private:
    basicxml::TCustomXMLFile& FFile;
    Choices& FChoices;
    bool FTracking;
};

// What the edits added, against what stands beside it: quotes, whitespace, empty elements and
// the end tags of copies. Where xml:space may make whitespace content, only quotes are checked.
void CheckNewMarkup(const RootContent& before, const RootContent& after,
                    const std::vector<ElementModel>& model, const FileHabits& habits,
                    bool compareCopies, bool spaceIsFormatting,
                    const std::function<void(const std::string&)>& Finding) {
    const std::vector<ElementBytes> was = Elements(before);
    std::size_t i = 0;
    for (std::size_t k = 0; k < after.items.size() && i < model.size(); ++k) {
        const RootContent::Item& item = after.items[k];
        if (!item.element)
            continue;
        const ElementModel& element = model[i++];
        const std::string_view tag = item.bytes.substr(0, item.startTagSize);
        const std::vector<SpacedNode> beside = SpacedNodes(after.items, k);
        if (!element.content) {
            // A new attribute takes the quote of the tag's last one, the file's in a tag without.
            const auto written =
                element.original
                    ? AttributeQuotes(was[i - 1].item.bytes.substr(0, was[i - 1].item.startTagSize))
                    : std::vector<std::pair<std::string_view, char>>();
            const char quote = written.empty() ? habits.quote : written.back().second;
            for (const auto& attribute : AttributeQuotes(tag)) {
                const bool isNew =
                    std::none_of(written.begin(), written.end(),
                                 [&](const auto& old) { return old.first == attribute.first; });
                if (isNew && attribute.second != quote)
                    Finding("a new attribute's quote is not its tag's or the file's");
            }
        }
        if (!spaceIsFormatting || element.spaceWritten)
            continue;
        if (!element.original) {
            const std::optional<std::string_view> space = ExpectedSpaceOfNewElement(beside);
            if (space && beside.back().space != *space)
                Finding("a new element's whitespace is not one line break and its neighbours' "
                        "indentation");
            if (!element.content || IsWhitespaceOnly(*element.content)) {
                const bool formed =
                    habits.emptyClose == "></"
                        ? !item.selfClosing && ElementBytes{{}, item}.Content().empty()
                        : item.selfClosing &&
                              IsSpace(tag[tag.size() - 3]) == (habits.emptyClose == " />");
                if (!formed)
                    Finding("a new empty element is not written as the file's empty elements are");
            }
        }
        if (!element.content || !compareCopies)
            continue;
        const std::string source = "<x>" + *element.content + "</x>";
        const std::optional<RootContent> copied = Scanner(source).Run();
        if (!copied)
            continue;
        const std::vector<SpacedNode> nodes = SpacedNodes(copied->items, copied->items.size());
        if (nodes.size() < 2 || nodes[nodes.size() - 2].node->text)
            continue;
        const std::string_view content = ElementBytes{{}, item}.Content();
        const std::string_view closing = content.substr(TrimEnd(content).size());
        const std::string_view own = beside.back().space;
        const bool lined = own.find('\n') != std::string_view::npos
                               ? closing == LastLine(own)
                               : closing == "\n" || closing == "\r\n";
        if (CopyEndsOnALineOfItsOwn(nodes) ? !lined : !closing.empty())
            Finding("a copy's end tag is not on a line of its own, lined up with its start tag, "
                    "exactly where its content breaks lines");
    }
}

// The saved bytes against the original: unchanged outside what the edits rewrote.
void CheckSavedBytes(const RootContent& before, const RootContent& after,
                     const std::vector<ElementModel>& model, bool compareCopies,
                     const std::string& saved) {
    const auto Finding = [&saved](const std::string& what) {
        std::fprintf(stderr, "saved:\n%s\n", saved.c_str());
        fuzzsupport::Finding(what);
    };
    if (after.beforeRoot != before.beforeRoot)
        Finding("the bytes before the root element changed");
    if (!before.rootStartTag.ends_with("/>") && after.rootStartTag != before.rootStartTag)
        Finding("the root's start tag changed");
    if (!before.rootStartTag.ends_with("/>") && after.afterRoot != before.afterRoot)
        Finding("the bytes from the root's end tag on changed");
    if (OtherItems(after) != OtherItems(before))
        Finding("text, a comment or a processing instruction of the root changed");
    const std::vector<ElementBytes> was = Elements(before);
    const std::vector<ElementBytes> is = Elements(after);
    if (is.size() != model.size())
        Finding("the root's element children are not the ones the edits leave");
    for (std::size_t i = 0; i < model.size(); ++i) {
        const ElementModel& element = model[i];
        if (!element.original) {
            if (!IsWhitespaceOnly(is[i].space))
                Finding("a new element's preceding whitespace is not whitespace");
        } else if (is[i].space != was[i].space) {
            Finding("the whitespace before an element changed");
        }
        if (element.original && !element.tagChanged && is[i].item.bytes != was[i].item.bytes)
            Finding("an element that no edit touched changed");
        if (element.original && element.tagChanged && !element.content &&
            is[i].item.bytes.substr(is[i].item.startTagSize) !=
                was[i].item.bytes.substr(was[i].item.startTagSize))
            Finding("more than the start tag of a written element changed");
        if (element.content && compareCopies &&
            TrimEnd(is[i].Content()) != TrimEnd(*element.content))
            Finding("a copy target's content is not the source's as written");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    basicxml::InitializeLibrary();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    // UTF-16 documents hold NUL bytes of their own: their edits always come from the generator.
    const bool utf16 = input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF");
    const std::string bytes(utf16 || nul == std::string_view::npos ? input : input.substr(0, nul));
    Choices choices(utf16 || nul == std::string_view::npos ? std::string_view()
                                                           : input.substr(nul + 1),
                    static_cast<std::uint32_t>(bytes.size()));
    choices.UseBytes(!utf16 && nul != std::string_view::npos);

    const std::string path = fuzzsupport::WriteScratchFile(
        "edit.xml", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::optional<basicxml::TCustomXMLFile> file;
    try {
        file.emplace(path);
    } catch (const basicxml::Exception&) {
        return 0;
    }
    if (!file->RootNode())
        return 0;
    ExpectSavedUnchanged(*file, bytes, "an unchanged save changed the file");

    // Byte checks need text the scanner can read: an ASCII-compatible encoding.
    const std::optional<RootContent> before = utf16 ? std::nullopt : Scanner(bytes).Run();
    std::vector<ElementModel> model(before ? Elements(*before).size() : 0);
    if (before && model.size() != RootElements(*file).size())
        fuzzsupport::Finding("the root's element children and the file's disagree");
    EditRun run(*file, choices, before.has_value());
    run.WriteOwnValue();
    for (int step = 0; step < 12 && !choices.Empty(); ++step) {
        switch (choices.Pick(4)) {
        case 0:
            run.WriteOwnValue();
            break;
        case 1:
        case 2:
            run.Write(model);
            break;
        default:
            if (before)
                run.Copy(model, *before);
            break;
        }
        if (!choices.Empty() && choices.Pick(8) == 0)
            break;
    }
    const std::string inMemory = fuzzsupport::Fingerprint(file->Document());
    if (!Saved(*file))
        return 0;
    if (fuzzsupport::FingerprintOfFile(path) != inMemory)
        fuzzsupport::Finding("the saved file does not load back as the edited document");
    if (before) {
        const std::string saved = ReadFile(path);
        const std::optional<RootContent> after = Scanner(saved).Run();
        if (!after)
            fuzzsupport::Finding("the saved file cannot be scanned");
        // Copied content re-declares the namespaces it uses where it lands.
        const bool compareCopies = bytes.find("xmlns") == std::string::npos;
        CheckSavedBytes(*before, *after, model, compareCopies, saved);
        CheckNewMarkup(*before, *after, model, HabitsOf(bytes, before->beforeRoot.size()),
                       compareCopies, bytes.find("xml:space") == std::string::npos,
                       [&saved](const std::string& what) {
                           std::fprintf(stderr, "saved:\n%s\n", saved.c_str());
                           fuzzsupport::Finding(what);
                       });
    }
    file->Release();
    return 0;
}
