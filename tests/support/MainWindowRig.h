// MainWindowRig: the real main window on the test rig, optionally with the application's wiring.
#pragma once

#include "TestRig.h"
#include "shell/Wiring.h"
#include "shell/forms/MainWindow.h"

#include <QLabel>

/// A main window of model `model` on simulated time starting at `start`, not yet loaded; with
/// `wired` the image and serial commands are connected as in the program. Ending the program
/// only counts in `endings`.
struct MainWindowRig {
    TestRig rig;
    AppState app;
    RxState rx;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<Wiring> wiring;
    int endings = 0;

    explicit MainWindowRig(int model = 0, bool wired = false,
                           const QDateTime& start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)))
        : rig(start) {
        app.ModelIndex = Model(model);
        main = std::make_unique<MainWindow>(rig.platform, app, rx);
        main->OnEnded = [this] { ++endings; };
        if (wired)
            wiring = std::make_unique<Wiring>(rig.platform, app, rx, *main);
    }
    /// Shows the window and runs its load sequence, as start-up does.
    void Load() {
        main->show();
        main->LoadSequence();
    }
    QString Line(const char* name) const { return main->findChild<QLabel*>(name)->text(); }
    bool Enabled(const char* name) const { return main->CommandEnabled(name); }
    /// The connection indicator shows its connected picture: of the two, that one is in front.
    bool ConnectedShown() const {
        const QObjectList& pictures = main->Frame1()->children();
        return !pictures.isEmpty() && pictures.last()->objectName() == "imgConnected";
    }
};
