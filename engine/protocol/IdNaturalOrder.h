#pragma once
// The order in which people expect names: "f2" before "f10" (runs of digits
// compare by their value), letters without regard to case (ASCII), and a
// listing's folders before its files.

#include "IdFTPListItem.h"

#include <string_view>

// Below 0 when A comes before B, 0 when they are the same bytes, above 0
// after. Runs of digits compare by value ("f2" < "f10"); with the same value
// the shorter run (fewer leading zeros) comes first; ASCII letters compare
// without case. Names equal in all that are ordered by their bytes, so the
// order is total: sorting with it gives one result for any input order.
int NaturalCompare(std::string_view A, std::string_view B);

// Whether A comes before B in natural order.
inline bool NaturalLess(std::string_view A, std::string_view B) { return NaturalCompare(A, B) < 0; }

// The order of a details view's name column: folders (and links, which may
// lead to folders, after them) before files and other entries, each group in
// natural order of its names.
bool ListItemLess(const TIdFTPListItem& A, const TIdFTPListItem& B);
