// Text from a server on the terminal: never raw. Control characters (C0,
// DEL, C1) and bytes that are not well-formed UTF-8 are shown as escapes
// (\r, \n, \t, \x1b), so a server cannot move the cursor, retitle the window
// or hide what it sent; printable text, UTF-8 included, passes unchanged.
// Listing lines, the names of folder verbs' items and of a plan's steps,
// and errors go through it.
#pragma once

#include <string>
#include <string_view>

// Appends AText to AOut with every control character and every byte that
// is not well-formed UTF-8 escaped.
void AppendEscaped(std::string& AOut, std::string_view AText);

// AText escaped as AppendEscaped does.
std::string Escaped(std::string_view AText);

// An error message for the terminal: its CR LF line breaks (a reply's text
// lines) become line breaks, everything else is escaped.
std::string EscapedMessage(std::string_view AMessage);
