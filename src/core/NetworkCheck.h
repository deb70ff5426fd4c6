// NetworkCheck: whether this machine can reach the scales' network, and what the operator is told
// when it cannot.
#pragma once

#include "ScaleAddresses.h"
#include "platform/LocalInterfaces.h"

#include <QString>

class Dialogs;
class EventLoop;
class MainHost;
class TcpSocket;

/// True when `address` is 10.10.10.1 to 10.10.10.240, the range a PC on the scales' network uses.
bool CheckLocalAddress(const QString& address);

/// The address the check judges among `interfaces`: the first that `rule` accepts on an
/// interface that is up (the others before the loopback), so a PC with an office card and a scale
/// card passes whichever the system lists first; else the first address of an interface that is
/// up and not the loopback (refused, and shown so); else "127.0.0.1", no network at all.
QString ChooseLocalAddress(const LocalInterfaceList& interfaces, const LocalAddressRule& rule = {});

/// Looks up this machine's addresses through `dataSocket` (closed) and shows the chosen one on the
/// connection line. No network at all, or an address outside the scales' range, is told in a box
/// and on the status line and blocks the commands that need the network. True when the address can
/// be used. `rule` says which addresses can be used; a rule that admits the loopback address makes
/// a machine without a network usable (for tests and the demo).
bool CheckNetwork(Dialogs& dialogs, EventLoop& loop, MainHost& host, TcpSocket& dataSocket,
                  const LocalAddressRule& rule = {});

/// The texts of the two network warnings.
extern const QString kNoNetworkMessage; ///< "Please connect the compute to net"
extern const QString kNoNetworkStatus;  ///< "Exit and connect the compute to net"
QString InvalidAddressMessage(const LocalAddressRule& rule = {});
QString InvalidAddressStatus(const LocalAddressRule& rule = {});
