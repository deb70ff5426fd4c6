// FailureCauses: the cause texts. Each says what happened first, then what to check, so that a
// technician who only reads the first sentence still knows where the transfer stopped.
#include "FailureCauses.h"

namespace FailureCauses {

namespace {

// The no-answer causes put this after their own text's trailing newline. OneLine turns that
// newline into a blank, so a log line reads as two sentences.
const QString kCheckLine = QStringLiteral(
    "Check the cable, the port and its settings (Port > Settings), and that the scale is "
    "waiting for a download.");

} // namespace

// "16 tries" is fixed text here, not read from any retry counter. If the retry limit changes,
// these texts must change with it.
QString NoAnswerAtCommand() {
    return QStringLiteral("No answer from the scale after 16 tries at the command that opens the "
                          "transfer; nothing was sent.\n") +
           kCheckLine;
}

// The chained arg calls fill %1 with n and then %2 with count. For example, (3, 40) gives "at
// package 3 of 40." followed by the check line. The check line is appended after the substitution,
// so it is never scanned for markers.
QString NoAnswerAtPackage(int n, int count) {
    return QStringLiteral("No answer from the scale after 16 tries at package %1 of %2.\n")
               .arg(n)
               .arg(count) +
           kCheckLine;
}

// Damaged data points to the line settings rather than to a silent scale, so this cause ends with
// its own check sentence instead of kCheckLine.
QString RefusedPackage(int n, int count) {
    return QStringLiteral("The scale refused package %1 of %2 (NAK) until the 16 tries were "
                          "used up: the data arrives damaged.\nCheck the cable and that both "
                          "ends use the same line settings.")
        .arg(n)
        .arg(count);
}

QString ScaleCancelledAt(int n, int count) {
    return QStringLiteral("The scale cancelled the transfer (CAN) at package %1 of %2.\nLook at "
                          "the scale's display for its reason, then start again.")
        .arg(n)
        .arg(count);
}

// The count is the number of packages that were accepted. The advice to program again is there
// because storage on the scale is not confirmed.
QString NoEndConfirmation(int count) {
    return QStringLiteral("All %1 packages were accepted, but the scale did not confirm the end "
                          "of the transfer (EOT).\nThe scale may not have stored the data: "
                          "program it again.")
        .arg(count);
}

QString StoppedByOperator() {
    return QStringLiteral("Stopped by the operator (Cancel).");
}

QString AdapterRemoved(const QString& error) {
    return QStringLiteral("The serial adapter was removed or the line hung up (%1).\nPlug it in, "
                          "open the port again (Port > Open) and start again.")
        .arg(error);
}

// The frames figure counts only frames that arrived whole before the retries ran out.
QString NoAnswerReading(int frames) {
    return QStringLiteral("No usable frame from the scale after 16 tries (%1 frames had "
                          "arrived).\n")
               .arg(frames) +
           kCheckLine;
}

QString ScaleCancelledReading(int frames) {
    return QStringLiteral("The scale cancelled the read (CAN) after %1 frames.\nLook at the "
                          "scale's display for its reason, then read again.")
        .arg(frames);
}

// Both numbers are used exactly as given; any modulo-128 wrapping of sequence numbers is done by
// the caller.
QString FrameOutOfSequence(int got, int expected) {
    return QStringLiteral("Frame sequence error: frame %1 arrived where frame %2 was expected, "
                          "so data is missing.\nRead again; if it repeats, check the cable.")
        .arg(got)
        .arg(expected);
}

QString ReceiveFileFailed(const QString& error) {
    return QStringLiteral("The receive file stopped taking data (%1).\nChoose a file on a disk "
                          "with room that you may write to.")
        .arg(error);
}

// The two-argument form of arg fills %1 and %2 in a single pass. A host or note that contains "%2"
// is therefore left as it is and not substituted again.
QString NoConnection(const QString& host, const QString& why) {
    return QStringLiteral("No connection to the scale's file server at %1 (%2).\nCheck the "
                          "network cable, this computer's address (10.10.10.1 to "
                          "10.10.10.240) and that the scale is switched on.")
        .arg(host, why);
}

// The scale's reply is shown as it arrived, with no check line added.
QString LoginRefused(const QString& reply) {
    return QStringLiteral("The scale refused the login: %1").arg(reply);
}

// The name and the reply are filled in one pass, so a reply that contains percent markers cannot
// turn into the file name.
QString FileRefused(const QString& name, const QString& reply) {
    return QStringLiteral("The scale did not take the file %1: %2").arg(name, reply);
}

QString LogoutNotConfirmed(const QString& reply) {
    return QStringLiteral("The file was sent, but the scale did not confirm the logout: %1\n"
                          "Program it again to be sure the scale has it.")
        .arg(reply);
}

} // namespace FailureCauses
