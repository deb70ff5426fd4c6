// JobHistoryWindow: Log -> Job History: the station's job records, filtered, sorted, exported.
#pragma once

#include <QWidget>

class Dialogs;
class JobHistoryModel;
class JobStore;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

/// The records of every transfer on this station, newest first: filter by text, result and
/// date; double-click shows a whole record; Export CSV writes the filtered records.
class JobHistoryWindow : public QWidget {
    Q_OBJECT
public:
    JobHistoryWindow(JobStore& store, Dialogs& dialogs, QWidget* parent = nullptr);
    ~JobHistoryWindow() override;

    QTableView* View() const { return m_view; }
    QSortFilterProxyModel* Proxy() const { return m_proxy; }
    JobHistoryModel* Model() const { return m_model; }
    /// Writes the records the filter lets through to `path` as CSV; false when it cannot.
    bool ExportCsv(const QString& path);
    /// The whole record of the view's row `row`, one "field: value" line each.
    QString RecordText(int row) const;
    /// Reads the filter controls into the model.
    void ApplyFilter();

private:
    void ShowRecord(int row);
    void CopySha();
    void Export();

    JobStore& m_store;
    Dialogs& m_dialogs;
    JobHistoryModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QTableView* m_view;
    QLineEdit* m_text;
    QComboBox* m_result;
    QDateEdit* m_since;
    QDateEdit* m_until;
    QLabel* m_count;
    QTimer* m_watch;
    qint64 m_dataVersion = 0;
};
