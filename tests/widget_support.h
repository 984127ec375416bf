#pragma once

#include "main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <vector>

struct SeenBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Closes every message box that opens while it lives, noting what it said.
class BoxCloser
{
public:
    BoxCloser()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    seen.push_back({box->icon(), box->windowTitle(), box->text()});
                    QCOMPARE(box->buttons().size(), 1);
                    box->accept();
                }
            }
        });
        timer_.start(10);
    }
    std::vector<SeenBox> seen;
    QStringList texts() const
    {
        QStringList all;
        for (const SeenBox &box : seen)
            all << box.text;
        return all;
    }

private:
    QTimer timer_;
};

// The window as tests use it: runs without the pause between cycles, which
// only a test of the pause itself waits for.
struct Window
{
    Window() { app.set_run_options({.pause = {}}); }
    MainWindow app;
    void set_spin_text(const QString &text) { app.spin_group()->lineEdit()->setText(text); }
};

