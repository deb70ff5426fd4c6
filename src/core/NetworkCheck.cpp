// NetworkCheck: the local-address rule and the check run at start and after the settings dialog.
#include "NetworkCheck.h"

#include "CommandSwitches.h"
#include "MainHost.h"
#include "Texts.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"

const QString kNoNetworkMessage = QStringLiteral("Please connect the compute to net");
const QString kNoNetworkStatus = QStringLiteral("Exit and connect the compute to net");

QString InvalidAddressMessage(const LocalAddressRule& rule) {
    return QStringLiteral("IP address is invalid, please change it to ") + rule.RangeText();
}

QString InvalidAddressStatus(const LocalAddressRule& rule) {
    return QStringLiteral("Exit and change IP to ") + rule.RangeText();
}

bool CheckLocalAddress(const QString& address) {
    return LocalAddressRule{}.Accepts(address);
}

QString ChooseLocalAddress(const LocalInterfaceList& interfaces, const LocalAddressRule& rule) {
    for (const bool loopback : {false, true})
        for (const LocalInterface& itf : interfaces)
            if (itf.Up && itf.Loopback == loopback)
                for (const QString& address : itf.Addresses)
                    if (rule.Accepts(address))
                        return address;
    // When no address passes the rule, the first address of an up, non-loopback interface that
    // does not start with "127." is returned. The check then shows it and refuses it.
    for (const LocalInterface& itf : interfaces)
        if (itf.Up && !itf.Loopback)
            for (const QString& address : itf.Addresses)
                if (!address.startsWith(QLatin1String("127.")))
                    return address;
    return QStringLiteral("127.0.0.1");
}

bool CheckNetwork(Dialogs& dialogs, EventLoop& loop, MainHost& host, TcpSocket& dataSocket,
                  const LocalAddressRule& rule) {
    // The socket listens only while the interface list is read through it, and is closed again
    // before anything is shown.
    dataSocket.Listen();
    const QString address = ChooseLocalAddress(dataSocket.Interfaces(), rule);
    dataSocket.Close();
    // Without a network the system reports the loopback address.
    const bool noNetwork = address == QLatin1String("127.0.0.1") && !rule.Accepts(address);
    // Turning Timer2 off keeps the warning on the status line instead of letting it be replaced.
    // The connection line is cleared only when there is no network, so an out-of-range address
    // stays on view.
    const auto refuse = [&](const QString& message, const QString& status) {
        dialogs.Message(message, kAppTitle, MsgIcon::None, MsgButtons::Ok);
        host.Timer2().SetEnabled(false);
        host.SetStatus(status);
        if (noNetwork)
            host.SetConnectionLine(QString());
        BlockNetworkCommands(host);
        return false;
    };
    if (noNetwork)
        return refuse(kNoNetworkMessage, kNoNetworkStatus);
    // The address is shown, the clock started and one yield made before the range check. As a
    // result, a refused address also remains on the connection line.
    host.SetConnectionLine(QStringLiteral("IP: ") + address);
    host.StartClock();
    loop.Yield();
    if (rule.Accepts(address))
        return true;
    return refuse(InvalidAddressMessage(rule), InvalidAddressStatus(rule));
}
