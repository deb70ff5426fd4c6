// Fakes: behaviour of the scripted dialogs and the simulated serial port.
#include "Fakes.h"

MsgAnswer ScriptedDialogs::Message(const QString& text, const QString& title, MsgIcon icon,
                                   MsgButtons buttons) {
    // A plain box is recorded with empty details, so tests can tell it from a detailed one.
    return MessageWithDetails(text, title, icon, buttons, {});
}

MsgAnswer ScriptedDialogs::MessageWithDetails(const QString& text, const QString& title,
                                              MsgIcon icon, MsgButtons buttons,
                                              const QString& details) {
    // The answer starts as Ok only as a placeholder, so whileShown sees Ok before the real answer
    // is chosen.
    ShownBox box{text, title, icon, buttons, MsgAnswer::Ok, details};
    if (whileShown)
        whileShown(box);
    // Scripted answers are used up one per box, in order; once none are left, AbortRetryIgnore
    // boxes get Abort and every other box gets Ok.
    if (!answers.isEmpty())
        box.answer = answers.takeFirst();
    else
        box.answer = buttons == MsgButtons::AbortRetryIgnore ? MsgAnswer::Abort : MsgAnswer::Ok;
    // The box is recorded after it is answered, so `shown` holds the answer it actually returned.
    shown << box;
    return box.answer;
}

std::optional<QString> ScriptedDialogs::OpenFile(const FileDialogRequest& request) {
    openRequests << request;
    // A queued nullopt also cancels the dialog and uses up its turn.
    return openAnswers.isEmpty() ? std::nullopt : openAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::SaveFile(const FileDialogRequest& request) {
    saveRequests << request;
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
}

QStringList ScriptedDialogs::Texts() const {
    QStringList texts;
    for (const ShownBox& b : shown)
        texts << b.text;
    return texts;
}

QString FakeSerialPort::SetSettings(const QString& text) {
    // Every text is recorded, even one that is refused or fails to parse.
    settingsGiven << text;
    if (refusedSettings.contains(text))
        return QStringLiteral("The port refuses %1.").arg(text);
    const LineSettingsResult parsed = ParseLineSettings(text);
    if (!parsed.settings)
        return parsed.error;
    // The device refusal is checked only on an open port; a closed port stores the settings, and
    // Open refuses them later.
    if (open && deviceRefuses.value(number).contains(parsed.settings->ToText()))
        return QStringLiteral("Com%1 cannot take the line settings %2.")
            .arg(number)
            .arg(parsed.settings->ToText());
    settings = *parsed.settings;
    return {};
}

QString FakeSerialPort::Open() {
    ++openCalls;
    // Open reports failures in this order: openError, then the per-port error, then an already
    // open port, then a device refusal. openCalls counts failed calls too.
    if (!openError.isEmpty())
        return openError;
    if (openErrors.contains(number))
        return openErrors.value(number);
    if (open)
        return QStringLiteral("Port already open.");
    if (deviceRefuses.value(number).contains(settings.ToText()))
        return QStringLiteral("Com%1 cannot take the line settings %2.")
            .arg(number)
            .arg(settings.ToText());
    open = true;
    return {};
}

void FakeSerialPort::Write(const QByteArray& bytes) {
    if (!open)
        return;
    written += bytes;
    // With vanishAfterBytes 10, writes of 6 and then 6 bytes vanish on the second write, once
    // only, and those bytes still queue.
    if (vanishAfterBytes >= 0 && written.size() >= vanishAfterBytes) {
        vanishAfterBytes = -1;
        Vanish(vanishError);
    }
    outCount += static_cast<int>(bytes.size());
    if (stuck)
        return;
    // With msPerByte 2, a 5-byte write leaves the queue 10 ms later.
    m_loop.At(static_cast<qint64>(msPerByte) * bytes.size(), [this, bytes] {
        outCount -= static_cast<int>(bytes.size());
        if (onSent)
            onSent(bytes);
    });
}

void FakeSerialPort::Inject(const QByteArray& bytes) {
    input += bytes;
    m_loop.Post([this] {
        // No receive event fires if the input was read before the loop ran.
        if (!input.isEmpty() && OnLineEvent)
            OnLineEvent(LineEvent::Receive);
    });
}

void FakeSerialPort::InjectEvent(int code) {
    m_loop.Post([this, code] {
        if (OnLineEvent)
            OnLineEvent(code);
    });
}

void FakeSerialPort::Vanish(const QString& error) {
    open = false;
    m_loop.Post([this, error] {
        if (OnVanished)
            OnVanished(error);
    });
}
