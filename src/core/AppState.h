// AppState: the application-wide state record, the types of its fields, and the receive state of
// the serial link.
#pragma once

#include "ScaleAddresses.h"

#include <QString>
#include <QtGlobal>

#include <array>

class JobRecorder;

/// The scale model chosen at start.
enum class Model { TX300 = 0, KD20 = 1, KD30 = 2 };

/// How the scale is reached. The numbers are what the settings store holds under "Transtype".
enum class Transport { RS232 = 1, ETHERNET = 2 };

/// How an S-record file goes over the network: decoded into a flash image first (Fast) or as the
/// file stands (Standard). None before the operator chose.
enum class SendMode { None = 0, Fast = 1, Standard = 2 };

/// Everything the program's parts share about the run; one instance lives for the whole run.
struct AppState {
    Model ModelIndex = Model::TX300;
    Transport TransportType = Transport::RS232;
    SendMode TransferMode = SendMode::None;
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

    /// Where the scales are and which local addresses reach them; fixed for the operator.
    ScaleAddresses Addresses;

    /// Where every transfer's record goes; null: none is kept.
    JobRecorder* Recorder = nullptr;
};

/// The latest reception of the serial receive handler, which the transfers wait for.
struct RxState {
    quint8 RxCode = 0;      ///< first byte of the latest reception; 1 after a complete frame
    bool RxArrived = false; ///< a reception was recorded; transfers clear it before they wait
    std::array<quint8, 132> RxFrame{};
};
