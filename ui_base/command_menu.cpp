#include "ui_base/command_menu.h"

#include <QAction>
#include <QMenu>

namespace ui {

void runCommandMenu(QWidget* parent, const QPoint& globalPosition,
                    const QList<MenuCommand>& commands, const QString& objectName) {
    QMenu menu(parent);
    menu.setObjectName(objectName);
    // Recorded by the actions themselves: exec() gives nothing for an action triggered from
    // code, as assistive tools do.
    const MenuCommand* chosen = nullptr;
    for (const MenuCommand& command : commands) {
        if (command.text.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(command.text);
        action->setShortcut(command.keys);
        // Shown only: the window's own shortcuts run the commands.
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(command.enabled);
        QObject::connect(action, &QAction::triggered, &menu,
                         [&chosen, &command] { chosen = &command; });
    }
    menu.exec(globalPosition);
    if (chosen && chosen->run) {
        chosen->run();
    }
}

} // namespace ui
