// GridColumns: the rule for a grid's column widths: the given widths at least, wide enough for
// every heading and cell.
#pragma once

#include <QList>

class QTableView;

/// Sets each column of `table` to the widest of `minimum[c]` (pixels), its header section and
/// every cell's size hint, so no heading or cell text is elided. Columns past the end of
/// `minimum` have no floor. Returns the width of all columns together.
int FitColumns(QTableView& table, const QList<int>& minimum);
