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

QString InvalidAddressMessage() {
    return QStringLiteral("IP address is invalid, please change it to ") +
           QStringLiteral("10.10.10.") + QStringLiteral("1 - 240 ");
}

QString InvalidAddressStatus() {
    return QStringLiteral("Exit and change IP to ") + QStringLiteral("10.10.10.") +
           QStringLiteral("1 - 240 ");
}

bool CheckLocalAddress(const QString& address) {
    // The text after the last "." is the host number; a text without "." has none.
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    const int pos = dot < 0 ? 0 : dot + 1;
    const QString prefix = address.left(pos);
    bool ok = false;
    const int last = address.mid(pos).trimmed().toInt(&ok);
    return ok && prefix == QLatin1String("10.10.10.") && last >= 1 && last <= 240;
}

bool CheckNetwork(Dialogs& dialogs, EventLoop& loop, MainHost& host, TcpSocket& dataSocket) {
    dataSocket.Listen();
    const QString address = dataSocket.LocalAddress();
    dataSocket.Close();
    // Without a network the system reports the loopback address.
    const bool noNetwork = address == QLatin1String("127.0.0.1");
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
    host.SetConnectionLine(QStringLiteral("IP: ") + address);
    host.StartClock();
    loop.Yield();
    if (CheckLocalAddress(address))
        return true;
    return refuse(InvalidAddressMessage(), InvalidAddressStatus());
}
