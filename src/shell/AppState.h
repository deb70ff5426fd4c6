// AppState: the application-wide state record, and the receive state of the serial link.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

/// Everything the program's parts share about the run; one instance lives for the whole run.
struct AppState {
    int ModelIndex = 0;    ///< 0 TX300, 1 KD20, 2 KD30
    int TransportType = 1; ///< 1 RS232; any other value is ETHERNET (2)
    int TransferMode = 0;  ///< 1 Fast, 2 Standard, 0 before either was chosen
    bool BusyFlag = false; ///< a load, save, program, read or special-mode send is running
    int FileHandleNumber = 0;
    int ProgressCounter = 0;

    qint16 RetryCount = 0;
    bool RetryGiveUp = false;
    bool RetryPending = false;
    /// Steady whole seconds (Clock::Seconds) of the last granted retry; elapsed time is counted
    /// from here so that neither midnight nor a change of the wall clock can stretch a wait.
    qint64 LastRetryTime = 0;
    /// Steady whole seconds at which the running transfer started sending.
    qint64 TransferStartTime = 0;

    /// The file chosen in the last Load, lower-cased as the extension tests and titles use it.
    QString LoadedPathLower;
    /// The same file as the operator chose it; files are opened by this path.
    QString LoadedPath;
};

/// The latest reception of the serial receive handler, which the transfers wait for.
struct RxState {
    quint8 RxCode = 0;      ///< first byte of the latest reception; 1 after a complete frame
    bool RxArrived = false; ///< a reception was recorded; transfers clear it before they wait
    std::array<quint8, 132> RxFrame{};
};

inline QString ModelSuffix(int modelIndex) {
    switch (modelIndex) {
    case 0:
        return QStringLiteral(" - TX300");
    case 1:
        return QStringLiteral(" - KD20");
    default:
        return QStringLiteral(" - KD30");
    }
}

/// "Flashkit" followed by the model suffix: the main window's caption with no file loaded.
inline QString ModelCaption(int modelIndex) {
    return QStringLiteral("Flashkit") + ModelSuffix(modelIndex);
}

inline const QString kAppTitle = QStringLiteral("Flashkit");
