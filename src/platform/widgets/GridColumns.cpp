// GridColumns: widening columns to their contents with the given widths as the floor.
#include "GridColumns.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

int FitColumns(QTableView& table, const QList<int>& minimum) {
    const int columns = table.model() ? table.model()->columnCount() : 0;
    // The table view's own override, reached through the base where it is public: the widest
    // cell's delegate hint, cell widgets (progress bars) included.
    const QAbstractItemView& view = table;
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        int width = std::max(minimum.value(c, 0), view.sizeHintForColumn(c));
        if (!table.horizontalHeader()->isHidden())
            width = std::max(width, table.horizontalHeader()->sectionSizeHint(c));
        if (table.columnWidth(c) != width)
            table.setColumnWidth(c, width);
        total += width;
    }
    return total;
}
