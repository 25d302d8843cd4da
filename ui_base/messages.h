#pragma once
// The program's modal message boxes: no icon, the program's name as title.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace ui {

// A box with an OK button.
void showMessage(QWidget* parent, const QString& text);

// A box with an OK button and details that the user can unfold.
void showMessage(QWidget* parent, const QString& text, const QString& details);

// A box with an OK button and details, that names a folder under its text and has "Open
// Folder" beside OK, which shows the folder in the desktop's file manager.
void showMessage(QWidget* parent, const QString& text, const QString& details,
                 const QString& folder);

// A box with Yes and No buttons, Yes the default. True when answered Yes.
bool askYesNo(QWidget* parent, const QString& text);

// For tests that need only the answers: while one lives, no box is shown. Each is answered with
// the next of the answers (OK once they run out) and its text is recorded in asked().
class AnsweredBoxes {
public:
    explicit AnsweredBoxes(QList<QMessageBox::StandardButton> answers);
    ~AnsweredBoxes();
    AnsweredBoxes(const AnsweredBoxes&) = delete;
    AnsweredBoxes& operator=(const AnsweredBoxes&) = delete;

    const QStringList& asked() const { return asked_; }
    QMessageBox::StandardButton answer(const QString& text);

private:
    QList<QMessageBox::StandardButton> answers_;
    QStringList asked_;
};

} // namespace ui
