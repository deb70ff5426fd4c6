// JobHistoryModel: paging, the columns' texts and the reload after a job ends.
#include "JobHistoryModel.h"

#include "records/JobStore.h"

JobHistoryModel::JobHistoryModel(JobStore& store, QObject* parent)
    : QAbstractTableModel(parent), m_store(store) {
    // Loads the first page under an empty filter: with no rows loaded yet, Reload asks for kPage
    // rows.
    Reload();
}

void JobHistoryModel::SetFilter(const JobFilter& filter) {
    m_filter = filter;
    beginResetModel();
    // A new filter starts again at offset 0 with one page, dropping the rows loaded under the old
    // one.
    m_rows = m_store.Query(m_filter, 0, kPage);
    m_total = m_store.Count(m_filter);
    endResetModel();
}

void JobHistoryModel::Reload() {
    beginResetModel();
    // Asks for at least one page, and otherwise for as many rows as are loaded: 450 loaded rows
    // query 450 and 30 query 200, so a reload does not shrink what has been fetched.
    m_rows = m_store.Query(m_filter, 0, int(qMax<qsizetype>(kPage, m_rows.size())));
    m_total = m_store.Count(m_filter);
    endResetModel();
}

int JobHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int JobHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

bool JobHistoryModel::canFetchMore(const QModelIndex& parent) const {
    // More can be fetched while fewer rows are loaded than Count last reported for the filter.
    return !parent.isValid() && m_rows.size() < m_total;
}

void JobHistoryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid())
        return;
    const QList<JobRecord> more = m_store.Query(m_filter, int(m_rows.size()), kPage);
    // An empty page although Count said there were more: the total drops to the loaded rows, so
    // canFetchMore turns false and the view stops asking.
    if (more.isEmpty()) {
        m_total = int(m_rows.size());
        return;
    }
    // Appended rows follow the loaded ones: 200 loaded and 150 more insert rows 200 to 349.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + more.size() - 1));
    m_rows.append(more);
    endInsertRows();
}

QVariant JobHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const JobRecord& r = m_rows.at(index.row());
    if (role == FullShaRole)
        return r.sha256;
    if (role == Qt::ToolTipRole && index.column() == Sha256)
        return r.sha256;
    if (role == Qt::ToolTipRole && index.column() == Result && !r.cause.isEmpty())
        return r.cause;
    if (role == Qt::TextAlignmentRole && index.column() == BytesPerSecond)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The sort keys: times as UTC text sort in order, speeds as numbers.
    if (role == Qt::UserRole) {
        if (index.column() == Time)
            return JobTimeText(r.started);
        if (index.column() == BytesPerSecond)
            return r.bytesPerSecond;
    }
    // Other columns answer UserRole with their display text below, so the proxy sorts them by what
    // is shown.
    if (role != Qt::DisplayRole && role != Qt::UserRole)
        return {};
    switch (index.column()) {
    case Time:
        return r.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Model:
        return r.model;
    case Peer:
        if (!r.device.isEmpty())
            return r.device;
        // The device name wins; without one, a slot above zero is added to the address, so slot 2
        // shows the address followed by " (slot 2)".
        return r.slot > 0 ? QStringLiteral("%1 (slot %2)").arg(r.address).arg(r.slot) : r.address;
    case File:
        return r.fileName;
    case Sha256:
        return r.sha256.left(12);
    case Result:
        return r.failureClass.isEmpty() ? r.result
                                        : QStringLiteral("%1 (%2)").arg(r.result, r.failureClass);
    case BytesPerSecond:
        // Speeds are rounded to whole bytes per second, 1234.6 showing 1235; zero shows an empty
        // cell.
        return r.bytesPerSecond > 0 ? QString::number(qRound64(r.bytesPerSecond)) : QString();
    default:
        return {};
    }
}

QVariant JobHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The names follow the Column enum's order; a section outside 0 to ColumnCount-1 gets no text.
    static const char* names[] = {"Time", "Model", "Peer", "File", "SHA-256", "Result", "Bytes/s"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
