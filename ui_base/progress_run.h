#pragma once
// Waits for a piece of work that runs from the event loop, behind a window-modal progress
// dialog: the window below repaints and its timers keep ticking, but takes no input.

#include <QProgressDialog>
#include <QString>

#include <functional>

class QEventLoop;
class QWidget;

namespace ui {

class ProgressRun {
public:
    explicit ProgressRun(QWidget* parent, const QString& label);

    QProgressDialog& dialog() { return dialog_; }

    // Runs the event loop until finish() or Cancel; true when finish() ended it. The dialog
    // shows after showAfterMs; until then user input waits (as under a blocking call). refresh
    // runs every few tenths of a second to update the dialog.
    bool run(int showAfterMs, const std::function<void()>& refresh);
    void finish();

private:
    QProgressDialog dialog_;
    bool finished_ = false;
    bool cancelled_ = false;
    QEventLoop* loop_ = nullptr;
};

} // namespace ui
