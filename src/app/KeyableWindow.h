#pragma once

#include <QWidget>

// A borderless top-level window that can take the keyboard; the overlay
// windows and the off-screen preview windows are of this class.
class KeyableWindow : public QWidget {
    Q_OBJECT
public:
    explicit KeyableWindow(QWidget *parent = nullptr) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}
};
