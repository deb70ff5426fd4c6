// ScaleAddresses: where the scales are on the network and which addresses this PC may have there.
#pragma once

#include <QString>
#include <QStringList>

/// Which local addresses may reach the scales: the host numbers `low`..`high` after `prefix`, or
/// any address at all.
struct LocalAddressRule {
    QString prefix = QStringLiteral("10.10.10.");
    int low = 1;
    int high = 240;
    bool any = false;

    bool Accepts(const QString& address) const;
    /// "10.10.10.1 - 240 ", as the operator is told the range.
    QString RangeText() const;
};

/// The network's fixed places. The operator never changes them; only the composition root can, so
/// that tests and the demo reach simulated scales on this machine.
struct ScaleAddresses {
    QString ScaleHost = QStringLiteral("10.10.10.241"); ///< the one scale programmed over Ethernet
    int CommandPort = 1021;                             ///< the scales' file-transfer server
    QStringList BatchHosts = DefaultBatchHosts();       ///< the ten scales of the batch, in order
    LocalAddressRule LocalRule;

    static QStringList DefaultBatchHosts();
};

/// The fixed places with the developer overrides of the environment applied:
/// FLASHKIT_SCALE_ADDRESS=HOST:PORT, FLASHKIT_BATCH_HOSTS=H1,..,H10 (the scale's port) and
/// FLASHKIT_LOCAL_ADDRESSES=A.B.C.LOW-HIGH or "any". An override that cannot be read is left out
/// and named in `problems`. For the composition roots only.
ScaleAddresses ScaleAddressesFromEnvironment(QStringList* problems = nullptr);

/// Reads a local-address rule in the form of FLASHKIT_LOCAL_ADDRESSES; false when it is not one.
bool ParseLocalAddressRule(const QString& text, LocalAddressRule& rule);
