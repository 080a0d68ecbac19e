#include "save/WritingStyle.h"

#include "load/Markup.h"
#include "shared/Text.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace xmldoc::detail {

namespace {

// At most so many start tags, within so many bytes, tell how the file writes: enough for its
// habits, and cheap however large it is.
constexpr int kStyleTags = 500;
constexpr std::size_t kStyleBytes = std::size_t{1} << 20;

} // namespace

WritingStyle FileWritingStyle(const DocumentState& doc) {
    assert(doc.Loaded() && "the style is read from a placed layout");
    WritingStyle style;
    const Node* root = doc.RootElement();
    if (!doc.layoutKnown || root == nullptr || root->original.empty() || !root->original.InFile())
        return style;
    // The root's content was read whole: well-formed, so markup is found by what opens it.
    const std::string_view text = doc.file.text.substr(root->original.at, kStyleBytes);
    std::array<std::size_t, 2> quotes{}; // double, single
    std::array<std::size_t, 3> forms{};  // as WritingStyle::Empty
    std::size_t pos = 0;
    for (int tags = 0; tags < kStyleTags;) {
        pos = text.find('<', pos);
        if (pos == std::string_view::npos || pos + 1 >= text.size())
            break;
        const Markup kind = MarkupAt(text, pos);
        const std::size_t end = PastMarkup(text, pos, kind);
        if (end == std::string_view::npos)
            break;
        if (kind == Markup::StartTag) {
            const std::string_view tag = text.substr(pos, end - pos);
            ForEachWrittenAttribute(
                tag, [&quotes](std::string_view, std::string_view written, std::string_view) {
                    ++quotes[written.back() == '"' ? 0 : 1]; // its text ends with its quote
                });
            if (IsSelfClosing(tag))
                ++forms[static_cast<std::size_t>(IsXmlSpace(tag[tag.size() - 3])
                                                     ? WritingStyle::Empty::SpaceSlash
                                                     : WritingStyle::Empty::Slash)];
            else if (text.substr(end).starts_with("</"))
                ++forms[static_cast<std::size_t>(WritingStyle::Empty::EndTag)];
            ++tags;
        }
        pos = end;
    }
    style.quote = quotes[1] > quotes[0] ? '\'' : '"';
    // The form most used, where no other is used as much.
    const auto most = std::ranges::max_element(forms);
    if (std::ranges::count(forms, *most) == 1)
        style.empty = static_cast<WritingStyle::Empty>(most - forms.begin());
    return style;
}

} // namespace xmldoc::detail
