#pragma once
// The program's modal message boxes: no icon, the program's name as title.

#include <QString>

class QWidget;

namespace ui {

// A box with an OK button.
void showMessage(QWidget* parent, const QString& text);

// A box with an OK button and details that the user can unfold.
void showMessage(QWidget* parent, const QString& text, const QString& details);

// A box with Yes and No buttons, Yes the default. True when answered Yes.
bool askYesNo(QWidget* parent, const QString& text);

} // namespace ui
