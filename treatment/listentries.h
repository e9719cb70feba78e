#pragma once

class QComboBox;

// Lists whose entries can be wider than the place the panel gives them (the
// reference lists of the bottom bar, the saved actions in the side panel):
// the whole text of an entry is never lost to clipping.
namespace listentries {

// The open list is as wide as the longest entry, every entry carries its
// whole text as a tool tip, and so does the closed list for its current
// entry, whenever that changes. Call again after the entries change.
void showWholeEntries(QComboBox *list);

} // namespace listentries
