#pragma once
// A context menu of the window's commands, each with its keys shown.

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QPoint;
class QWidget;

namespace ui {

struct MenuCommand {
    QString text; // empty: a separator
    QKeySequence keys = {};
    bool enabled = true;
    std::function<void()> run = {};
};

// Shows the commands at globalPosition and runs the chosen one once the menu has closed (a
// command may open boxes of its own). The menu's object name is objectName.
void runCommandMenu(QWidget* parent, const QPoint& globalPosition,
                    const QList<MenuCommand>& commands, const QString& objectName);

} // namespace ui
