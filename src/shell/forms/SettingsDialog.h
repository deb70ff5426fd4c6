// SettingsDialog: the settings dialog frmSet: port and its device, line settings, transport.
#pragma once

#include "core/Settings.h"
#include "platform/SerialDevices.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class frmSet;
}

/// Shows what the port and the state hold; OK applies the choice and stays open when the port
/// refused it.
class SerialDeviceModel;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    /// `apply` carries out OK and tells whether the dialog may close; `deviceFor` names the device
    /// a port number opens; `devices` lists the serial devices of the machine, followed while the
    /// dialog is shown.
    SettingsDialog(const SettingsView& view, std::function<bool(const SettingsChoice&)> apply,
                   std::function<QString(int)> deviceFor, SerialDeviceSource& devices,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    SettingsChoice Choice() const;

    SerialDeviceModel& Devices() const { return *m_devices; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowDevice();
    void DevicesChanged();
    void MarkListedDevice();
    void Ok();

    std::unique_ptr<Ui::frmSet> m_ui;
    std::function<bool(const SettingsChoice&)> m_apply;
    std::function<QString(int)> m_deviceFor;
    SerialDeviceModel* m_devices;
    QString m_shownDevice; ///< the device shown for the chosen port before any edit
};
