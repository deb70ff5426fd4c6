// JobHistoryModel: the station's job records as a table model that fetches them a page at a time.
#pragma once

#include "records/JobFields.h"

#include <QAbstractTableModel>

class JobStore;

/// Newest first, filtered in the store, fetched a page at a time as the view scrolls, so a store
/// of any size opens at once.
class JobHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Model, Peer, File, Sha256, Result, BytesPerSecond, ColumnCount };
    static constexpr int kPage = 200;
    /// The whole SHA-256 of a row (the column shows its start).
    static constexpr int FullShaRole = Qt::UserRole + 1;

    explicit JobHistoryModel(JobStore& store, QObject* parent = nullptr);

    void SetFilter(const JobFilter& filter);
    const JobFilter& Filter() const { return m_filter; }
    /// Reads the records afresh (a job ended), keeping as many rows as were loaded.
    void Reload();
    const JobRecord& Record(int row) const { return m_rows.at(row); }
    /// Records that match the filter, loaded or not.
    int MatchCount() const { return m_total; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    JobStore& m_store;
    JobFilter m_filter;
    QList<JobRecord> m_rows;
    int m_total = 0;
};
