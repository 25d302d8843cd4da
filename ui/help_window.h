#pragma once
// The Help window (F1): the commands and their keys, where this run saves and which servers it
// uses, and the versions and licences of the program and its engine.

#include <QDialog>
#include <QString>

namespace ui {

struct HelpFacts {
    QString saveFolder;
    QString mediaRoot;
    QString playRoot;
    QString programVersion;
    QString engineVersion; // empty when unknown
};

// The window's text, as plain lines.
QString helpText(const HelpFacts& facts);

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // Not modal; deleted with parent.
    HelpWindow(const HelpFacts& facts, QWidget* parent);
};

} // namespace ui
