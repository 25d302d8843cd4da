/*
 * Holds the caller in a nested event loop while work driven by that loop goes on, at first with no
 * dialog and then, if the work lasts, behind one. finish() and the dialog's Cancel each set a flag
 * and end the loop through loop_, which is set only while run() waits. The flags are never
 * cleared, so one object serves one piece of work.
 */
#include "ui_base/progress_run.h"

#include "ui_base/command_texts.h"
#include "ui_base/config.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <climits>

namespace ui {

ProgressRun::ProgressRun(QWidget* parent, const QString& label) : dialog_(parent) {
    dialog_.setObjectName(QStringLiteral("SaveProgress"));
    dialog_.setWindowTitle(text(kProgramName));
    dialog_.setLabelText(label);
    dialog_.setCancelButtonText(text(kTextCancel));
    dialog_.setWindowModality(Qt::WindowModal);
    // Shown by run() at the time it is told, never by the dialog's own guess.
    dialog_.setMinimumDuration(INT_MAX);
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.hide();
    if (auto* bar = dialog_.findChild<QProgressBar*>()) {
        bar->setAccessibleName(text(kNameSaveProgress));
    }
    QObject::connect(&dialog_, &QProgressDialog::canceled, [this] {
        cancelled_ = true;
        if (loop_) {
            loop_->exit(0);
        }
    });
}

bool ProgressRun::run(int showAfterMs, const std::function<void()>& refresh) {
    if (finished_ || cancelled_) {
        return finished_;
    }
    QEventLoop loop;
    loop_ = &loop;
    constexpr int kShowNow = 1;
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, [&] {
        dialog_.show();
        loop.exit(kShowNow);
    });
    QTimer refreshing;
    refreshing.setInterval(kProgressRefreshMs);
    QObject::connect(&refreshing, &QTimer::timeout, [&] {
        if (refresh) {
            refresh();
        }
    });
    refreshing.start();
    show.start(showAfterMs);
    // Only the show timer exits with 1; finish() and Cancel exit with 0. The flags are tested as
    // well because either may have come in the same round of events as the timer, and a second
    // exec() would then wait for an exit already spent.
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) == kShowNow && !finished_ && !cancelled_) {
        loop.exec();
    }
    // The loop ends with this call, so a later finish() must find null here and only set its flag.
    loop_ = nullptr;
    dialog_.hide();
    return finished_ && !cancelled_;
}

void ProgressRun::finish() {
    finished_ = true;
    if (loop_) {
        loop_->exit(0);
    }
}

} // namespace ui
