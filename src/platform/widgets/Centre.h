// Centre: places a window in the middle of its screen.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

/// left = (screen width - window width) / 2, top likewise; the window's own screen, else the
/// primary one.
inline void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QRect frame = window.frameGeometry();
    window.move(area.x() + (area.width() - frame.width()) / 2,
                area.y() + (area.height() - frame.height()) / 2);
}
