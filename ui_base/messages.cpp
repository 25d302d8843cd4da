/*
 * Builds the modal boxes, or shows none while an AnsweredBoxes object lives and answers in their
 * place. The shorter showMessage forms pass empty strings on to the longest.
 */
#include "ui_base/messages.h"

#include "ui_base/command_texts.h"
#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QUrl>

namespace ui {

namespace {
// Not owned: the constructor sets it and the destructor clears it, so only one such object may
// live at a time.
AnsweredBoxes* answeredBoxes = nullptr;
}

void showMessage(QWidget* parent, const QString& text) {
    showMessage(parent, text, QString());
}

void showMessage(QWidget* parent, const QString& text, const QString& details) {
    showMessage(parent, text, details, QString());
}

void showMessage(QWidget* parent, const QString& text, const QString& details,
                 const QString& folder) {
    if (answeredBoxes) {
        // The answer is ignored but still used up, so a list of answers needs one for each message
        // too.
        answeredBoxes->answer(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ui::text(kProgramName), text, QMessageBox::Ok, parent);
    if (!details.isEmpty()) {
        box.setDetailedText(details);
    }
    QPushButton* openFolder = nullptr;
    if (!folder.isEmpty()) {
        box.setInformativeText(ui::text(kTextSavedInPattern).arg(QDir::toNativeSeparators(folder)));
        openFolder = box.addButton(ui::text(kTextOpenFolder), QMessageBox::ActionRole);
        openFolder->setObjectName(QStringLiteral("cmdOpenFolder"));
    }
    box.exec();
    // Compared by button, since exec() returns no standard button for an added one.
    if (openFolder && box.clickedButton() == openFolder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

bool askYesNo(QWidget* parent, const QString& text) {
    if (answeredBoxes) {
        return answeredBoxes->answer(text) == QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::NoIcon, ui::text(kProgramName), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape counts as No, the box's only button with a rejecting role.
    return box.exec() == QMessageBox::Yes;
}

AnsweredBoxes::AnsweredBoxes(QList<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)) {
    answeredBoxes = this;
}

AnsweredBoxes::~AnsweredBoxes() {
    answeredBoxes = nullptr;
}

QMessageBox::StandardButton AnsweredBoxes::answer(const QString& text) {
    asked_.append(text);
    // Once the answers run out, the OK given here makes askYesNo return false.
    return answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
}

} // namespace ui
