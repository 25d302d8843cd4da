/*
 * Shows modal boxes, unless an AnsweredBoxes is registered in the file's one shared pointer: then
 * the text goes to its answer() and no dialog opens. A real box blocks its caller in a nested
 * event loop until it is closed.
 */
#include "ui/messages.h"

#include "ui/config.h"
#include "ui/texts.h"

namespace ui {

namespace {
// Not owned: the constructor sets it and the destructor clears it, so one instance at a time is
// the rule.
AnsweredBoxes* answeredBoxes = nullptr;
}

void showMessage(QWidget* parent, const QString& text) {
    showMessage(parent, text, QString());
}

void showMessage(QWidget* parent, const QString& text, const QString& details) {
    if (answeredBoxes) {
        answeredBoxes->answer(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ui::text(kProgramName), text, QMessageBox::Ok, parent);
    if (!details.isEmpty()) {
        box.setDetailedText(details);
    }
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& text) {
    if (answeredBoxes) {
        return answeredBoxes->answer(text) == QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::NoIcon, ui::text(kProgramName), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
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
    // The OK given after the last answer is not Yes, so askYesNo() returns false for it.
    return answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
}

} // namespace ui
