#pragma once

#include "tree/Tree.h"

namespace xmldoc::detail {

// The whitespace rules of edits: what a node attached by an edit stands in, so that a save
// writes it as the file around it is written, and a reload reads what the edit made.

// The whitespace a new child gets before it: one line break and the indentation of the last
// child with a line break before it (all that child's whitespace where every such child has a
// blank line before it: a double-spaced list), or, where none has, what the last element
// child has; or, in an element without such children, what stands before its end tag when
// that holds a line break. Nothing after a text child, whose content it would join, nor where
// xml:space="preserve" makes whitespace content.
TextRef SpaceBeforeNewChild(DocumentState& doc, const Node* parent);
// A child appended from elsewhere: no whitespace beside text, which would join it; and the
// content's first line break puts the parent's end tag on a line of its own, lined up with its
// start tag; a node that ended its parent in the file, with formatting before the end tag,
// puts it there wherever the content breaks lines (text appended before it took that away).
void FitAppendedChild(DocumentState& doc, Node* parent, Node* child);

// A reload reads whitespace-only text between nodes as content where xml:space="preserve"
// holds, and as formatting elsewhere. After an edit that may have changed which holds at node
// (an xml:space attribute written or removed there, or the node in a new place), the node among
// its siblings and everything below it read so: formatting becomes text nodes, or such text
// formatting, written with the same bytes.
void FitSpaceToScope(DocumentState& doc, Node* node);
// A child just appended after whitespace text that became formatting at the end of its parent
// goes after that whitespace, as the text stood. True where that whitespace became a text node
// before the child: the list holds one node more.
bool TakeSpaceLeftAtTheEnd(DocumentState& doc, Node* parent, Node* child);

} // namespace xmldoc::detail
