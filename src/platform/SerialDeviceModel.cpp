// SerialDeviceModel: the columns, the ticks, and the reset on every change of the list.
#include "SerialDeviceModel.h"

#include <QFileInfo>

// The model owns its own watch over the source, and every Changed from that watch resets the whole
// table, so the views re-read row counts and cells from the watch's current list.
SerialDeviceModel::SerialDeviceModel(SerialDeviceSource& source, QObject* parent)
    : QAbstractTableModel(parent), m_watch(source) {
    connect(&m_watch, &SerialDeviceWatch::Changed, this, [this] {
        // Lists are a handful of rows and change on a plug: a reset is simplest, and views keep
        // their choice by stable name, not by row.
        beginResetModel();
        endResetModel();
    });
}

// Matches either the node path or the stable link, so both "/dev/ttyUSB0" and its by-id link find
// the same row; an empty name never matches, even a device whose byId is empty.
int SerialDeviceModel::RowOf(const QString& name) const {
    const QList<SerialDevice>& list = Devices();
    for (int i = 0; i < list.size(); ++i)
        if (!name.isEmpty() && (list[i].path == name || list[i].byId == name))
            return i;
    return -1;
}

void SerialDeviceModel::SetCheckable(bool on) {
    // A reset rather than dataChanged, because the flags and the check role of the whole Path
    // column appear or vanish together.
    beginResetModel();
    m_checkable = on;
    endResetModel();
}

void SerialDeviceModel::SetChecked(const QString& stableName, bool on) {
    // A tick that is already in the wanted state changes nothing and emits nothing.
    if (on == m_checked.contains(stableName))
        return;
    if (on)
        m_checked.insert(stableName);
    else
        m_checked.remove(stableName);
    // The name stays in the set even when no row shows it, so an adapter that is pulled and
    // plugged back returns ticked; only CheckedChanged is emitted then.
    if (const int row = RowOf(stableName); row >= 0)
        emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
    emit CheckedChanged();
}

// Walks the current rows, so ticks kept for absent devices are left out and the order is row
// order, not tick order.
QStringList SerialDeviceModel::CheckedNames() const {
    QStringList names;
    for (const SerialDevice& d : Devices())
        if (m_checked.contains(d.StableName()))
            names << d.StableName();
    return names;
}

int SerialDeviceModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(Devices().size());
}

int SerialDeviceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant SerialDeviceModel::data(const QModelIndex& index, int role) const {
    // Guards an index taken before the list shrank.
    if (!index.isValid() || index.row() >= Devices().size())
        return {};
    const SerialDevice& d = Devices()[index.row()];
    if (role == StableNameRole)
        return d.StableName();
    // The tick box lives only in the Path column, and only while the model is checkable.
    if (role == Qt::CheckStateRole && m_checkable && index.column() == Path)
        return m_checked.contains(d.StableName()) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole) {
        if (index.column() == ById && !d.byId.isEmpty())
            return d.byId;
        if (index.column() == Access && !d.accessible)
            return AccessHint(d);
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Path:
        return d.path;
    case ById:
        // The folder is the same for all; the name says which adapter it is.
        return QFileInfo(d.byId).fileName();
    case Description:
        return d.description;
    case Manufacturer:
        return d.manufacturer;
    case SerialNumber:
        return d.serialNumber;
    case VidPid:
        return d.vidPid;
    case Access:
        return d.accessible ? QStringLiteral("yes") : QStringLiteral("no (dialout)");
    default:
        return {};
    }
}

QVariant SerialDeviceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Path:
        return QStringLiteral("Device");
    case ById:
        return QStringLiteral("Stable name");
    case Description:
        return QStringLiteral("Description");
    case Manufacturer:
        return QStringLiteral("Manufacturer");
    case SerialNumber:
        return QStringLiteral("Serial number");
    case VidPid:
        return QStringLiteral("USB ID");
    case Access:
        return QStringLiteral("May open");
    default:
        return {};
    }
}

// Matches data(): only Path cells become user-checkable, so views offer no tick box elsewhere.
Qt::ItemFlags SerialDeviceModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_checkable && index.column() == Path)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// Only a tick on a Path cell of an existing row is taken; any other edit is refused.
bool SerialDeviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!m_checkable || role != Qt::CheckStateRole || !index.isValid() || index.column() != Path ||
        index.row() >= Devices().size())
        return false;
    // A partial check state counts as unticked, and going through SetChecked raises dataChanged
    // and CheckedChanged like a programmatic tick.
    SetChecked(Devices()[index.row()].StableName(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}
