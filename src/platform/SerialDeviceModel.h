// SerialDeviceModel: the device list as a table for views, following hot-plug.
#pragma once

#include "SerialDevices.h"

#include <QAbstractTableModel>
#include <QSet>

/// The serial devices of the machine, one row each, kept current by its own watch while started.
/// Optionally with a tick per row (kept by stable name across replugs), for choosing several.
class SerialDeviceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Path, ById, Description, Manufacturer, SerialNumber, VidPid, Access, Columns };
    /// Role of every cell: the device's stable name (what to store or open).
    static constexpr int StableNameRole = Qt::UserRole + 1;

    explicit SerialDeviceModel(SerialDeviceSource& source, QObject* parent = nullptr);

    /// Lists now and follows changes until Stop (a dialog starts it while it is shown).
    void Start() { m_watch.Start(); }
    void Stop() { m_watch.Stop(); }
    SerialDeviceWatch& Watch() { return m_watch; }

    const QList<SerialDevice>& Devices() const { return m_watch.Devices(); }
    /// The row of the device whose path or stable name is `name`; -1 when none.
    int RowOf(const QString& name) const;

    void SetCheckable(bool on);
    void SetChecked(const QString& stableName, bool on);
    /// Stable names of the ticked devices that are there, in row order.
    QStringList CheckedNames() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void CheckedChanged();

private:
    SerialDeviceWatch m_watch;
    bool m_checkable = false;
    QSet<QString> m_checked;
};
