/*
 * Composes the help page as plain text and shows it in a read-only dialog. The text comes from
 * fixed command names and shortcuts, joined with the facts the caller passes in, and is built
 * once, when the window is constructed. The lines use tabs between key and description, so the
 * window's tab stop decides how the two columns line up.
 */
#include "ui/help_window.h"

#include "index_browser/index_texts.h"
#include "player/player.h"
#include "ui_base/command_texts.h"
#include "ui_base/config.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QIcon>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace ui {

namespace {

// Parses the stored key text into a QKeySequence and prints that, so the key reads the way the
// platform writes it and not as the constant spells it.
QString keysLine(const char* command, const char* keys) {
    return QStringLiteral("  %1\t%2\n")
        .arg(QKeySequence(text(keys)).toString(QKeySequence::NativeText), text(command));
}

} // namespace

QString helpText(const HelpFacts& facts) {
    QString lines = QStringLiteral("Commands and keys\n");
    lines += keysLine(kTextSave, kSaveShortcut);
    lines += keysLine(kTextCopy, kCopyShortcut);
    lines += keysLine(kTextView, kViewShortcut);
    lines += keysLine(kTextSaveAllFiles, kSaveAllShortcut);
    lines += keysLine(kTextBrowseIndex, kBrowseIndexShortcut);
    lines += keysLine(kTextOpenMovie, kOpenMovieShortcut);
    lines += keysLine(kTextHelp, kHelpShortcut);
    lines += QStringLiteral("  %1\tthe list's menu (also the Menu key or a right click)\n")
                 .arg(QKeySequence(text(kMenuShortcut)).toString(QKeySequence::NativeText));
    lines += QStringLiteral("  Tab\tthe next control; Enter on an entry loads it again\n");
    lines += QStringLiteral("  Escape\tcloses the viewer; in the Server Index it clears the "
                            "filter, then closes the window\n");
    lines +=
        QStringLiteral("\nSave folder\n  %1\n").arg(QDir::toNativeSeparators(facts.saveFolder));
    // Both roots go in through one arg call, which fills the markers in a single pass. With
    // chained calls, a "%2F" inside the media root would have its "%2" replaced by the play root.
    lines += QStringLiteral("\nServers\n  media root: %1\n  play root: %2\n")
                 .arg(facts.mediaRoot, facts.playRoot);
    lines += QStringLiteral("\nVersions\n  %1 %2\n").arg(text(kProgramName), facts.programVersion);
    lines += QStringLiteral("  Flash engine: Ruffle %1, licensed %2\n")
                 .arg(facts.engineVersion.isEmpty() ? QStringLiteral("(version unknown)")
                                                    : facts.engineVersion,
                      QString::fromLatin1(player::kEngineLicence));
    lines += QStringLiteral("  Qt %1, licensed LGPL-3.0\n").arg(QString::fromLatin1(qVersion()));
    return lines;
}

HelpWindow::HelpWindow(const HelpFacts& facts, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(text(kProgramName) + QStringLiteral(" - ") + text(kTextHelp));
    setWindowIcon(QIcon(text(kIconPath)));
    auto* page = new QPlainTextEdit(helpText(facts), this);
    page->setObjectName(QStringLiteral("txtHelp"));
    page->setReadOnly(true);
    page->setAccessibleName(text(kTextHelp));
    // One tab stop is as wide as this sample key text plus two spaces, measured in the page's own
    // font, so descriptions after keys up to that width start in the same column.
    page->setTabStopDistance(
        page->fontMetrics().horizontalAdvance(QStringLiteral("Ctrl+Shift+S  ")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page);
    layout->addWidget(buttons);
    resize(620, 440);
}

} // namespace ui
