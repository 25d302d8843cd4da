/*
 * Shows one movie address in a dialog that opens maximised. The constructor creates the player,
 * hands it the address and starts a repeating timer that sets the background colour again on each
 * tick. Escape rejects the dialog, and every resize stretches the player over the window.
 */
#include "ui/form2.h"

#include "player/player.h"
#include "ui/timers.h"
#include "ui/twips.h"
#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QIcon>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>

namespace ui {

Form2::Form2(const QString& url, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(text(kViewerCaption));
    setWindowIcon(QIcon(text(kIconPath)));
    setSizeGripEnabled(false);
    resize(twipsSize(6048, 3792)); // the size it takes when restored
    setWindowState(Qt::WindowMaximized);

    shockwaveFlash1_ = new player::FlashPlayer(this);
    shockwaveFlash1_->setObjectName(QStringLiteral("ShockwaveFlash1"));
    shockwaveFlash1_->setGeometry(twipsRect(0, 0, 6012, 3852));
    shockwaveFlash1_->setMovie(url);

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(kViewerBackgroundIntervalMs);
    connect(timer1_, &QTimer::timeout, this,
            [this] { shockwaveFlash1_->setBackgroundColor(text(kBackgroundColour)); });
    timer1_->start();

    // Also while the player has the focus, which would keep the key for the movie.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("closeShortcut"));
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
}

Form2::~Form2() = default;

void Form2::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Replaces the geometry set in the constructor. Qt holds back the resize event of a window
    // that is not yet shown, so the constructor's early resize() does not bring control here
    // before the player exists.
    shockwaveFlash1_->setGeometry(rect());
}

} // namespace ui
