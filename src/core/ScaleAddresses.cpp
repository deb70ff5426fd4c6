// ScaleAddresses: the local-address rule and the developer overrides of the scales' places.
#include "ScaleAddresses.h"

#include <QRegularExpression>

bool LocalAddressRule::Accepts(const QString& address) const {
    if (any)
        return true;
    // The text after the last "." is the host number; a text without "." has none.
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    const int pos = dot < 0 ? 0 : dot + 1;
    bool ok = false;
    const int last = address.mid(pos).trimmed().toInt(&ok);
    return ok && address.left(pos) == prefix && last >= low && last <= high;
}

QString LocalAddressRule::RangeText() const {
    if (any)
        return QStringLiteral("any ");
    return prefix + QString::number(low) + QStringLiteral(" - ") + QString::number(high) +
           QLatin1Char(' ');
}

QStringList ScaleAddresses::DefaultBatchHosts() {
    QStringList hosts;
    for (int n = 241; n <= 250; ++n)
        hosts << QStringLiteral("10.10.10.") + QString::number(n);
    return hosts;
}

bool ParseLocalAddressRule(const QString& text, LocalAddressRule& rule) {
    // "any" is matched case-insensitively after trimming. The other fields go back to their
    // defaults.
    if (text.trimmed().compare(QLatin1String("any"), Qt::CaseInsensitive) == 0) {
        rule = LocalAddressRule{};
        rule.any = true;
        return true;
    }
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\d{1,3}\.\d{1,3}\.\d{1,3}\.)(\d{1,3})-(\d{1,3})\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int low = m.captured(2).toInt(), high = m.captured(3).toInt();
    if (low > high || high > 255)
        return false;
    rule = LocalAddressRule{m.captured(1), low, high, false};
    return true;
}

ScaleAddresses ScaleAddressesFromEnvironment(QStringList* problems) {
    ScaleAddresses places;
    // With a null `problems`, a rejected override is skipped silently.
    const auto problem = [problems](const char* name, const QString& value) {
        if (problems)
            *problems << QStringLiteral("%1=%2 ignored").arg(QLatin1String(name), value);
    };
    if (const QString v = qEnvironmentVariable("FLASHKIT_SCALE_ADDRESS"); !v.isEmpty()) {
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 0;
        if (ok && port > 0 && port < 65536) {
            places.ScaleHost = v.left(colon);
            places.CommandPort = port;
        } else {
            problem("FLASHKIT_SCALE_ADDRESS", v);
        }
    }
    if (const QString v = qEnvironmentVariable("FLASHKIT_BATCH_HOSTS"); !v.isEmpty()) {
        // Empty entries are dropped before counting, so "a,,b" counts as 2. Exactly ten hosts are
        // required, or the default list stays.
        const QStringList hosts = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (hosts.size() == 10)
            places.BatchHosts = hosts;
        else
            problem("FLASHKIT_BATCH_HOSTS", v);
    }
    if (const QString v = qEnvironmentVariable("FLASHKIT_LOCAL_ADDRESSES"); !v.isEmpty()) {
        // ParseLocalAddressRule assigns only on success, so an unreadable value leaves the default
        // rule in place.
        if (!ParseLocalAddressRule(v, places.LocalRule))
            problem("FLASHKIT_LOCAL_ADDRESSES", v);
    }
    return places;
}
