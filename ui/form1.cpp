#include "ui/form1.h"

#include "filelist/filelist.h"
#include "filelist/game_client.h"
#include "filelist/items.h"
#include "index_browser/index_browser.h"
#include "index_browser/index_texts.h"
#include "net/attempts.h"
#include "player/player.h"
#include "save_all/save_all.h"
#include "save_all/save_from_copy.h"
#include "ui/commands.h"
#include "ui/form2.h"
#include "ui/help_window.h"
#include "ui/movie_file.h"
#include "ui/timers.h"
#include "ui/twips.h"
#include "ui_base/command_menu.h"
#include "ui_base/command_texts.h"
#include "ui_base/failure_words.h"
#include "ui_base/messages.h"
#include "ui_base/save_folder.h"
#include "ui_base/texts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cmath>
#include <exception>
#include <limits>

namespace ui {

namespace {

// Items report no width of their own, so the list never gets a horizontal range to scroll:
// the run of spaces and the category code behind each label stay out of view for good.
class LabelOnlyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

class CountedHandler {
public:
    explicit CountedHandler(int& count) : count_(count) { ++count_; }
    ~CountedHandler() { --count_; }
    CountedHandler(const CountedHandler&) = delete;
    CountedHandler& operator=(const CountedHandler&) = delete;

private:
    int& count_;
};

QTimer* makeTimer(QObject* owner, const char* name, int intervalMs) {
    auto* timer = new QTimer(owner);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(intervalMs);
    return timer;
}

// Like a fresh text box, show a new text from its start, not scrolled to its end.
void showText(QLineEdit* box, const QString& text) {
    box->setText(text);
    box->setCursorPosition(0);
}

// A read-only text box (the status line, the address) as a screen reader should take it: its
// text as its value, and read-only, not editable.
class ReadOnlyField : public QAccessibleWidget {
public:
    explicit ReadOnlyField(QLineEdit* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return static_cast<QLineEdit*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.selectableText = true;
        return state;
    }
};

// The program's windows are frames to a screen reader, as dialogs are, not bare panes; its
// read-only fields are not editable.
QAccessibleInterface* programAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String("ui::Form1") || className == QLatin1String("ui::IndexWindow")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    auto* field = qobject_cast<QLineEdit*>(object);
    if (className == QLatin1String("QLineEdit") && field && field->isReadOnly() &&
        field->window()->inherits("ui::Form1")) {
        return new ReadOnlyField(field);
    }
    return nullptr;
}

// A header gives the preview this blank address, which leaves it with nothing to show.
const QString kBlankMovie = QStringLiteral("     ");

using filelist::kAnalyticsHookPath;
using filelist::kClientLoaderPath;
using filelist::kLoadingVisiblePath;

} // namespace

Form1::Form1() : Form1(Settings()) {}

Form1::Form1(Settings settings)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowIcon(QIcon(text(kIconPath)));
    setFixedSize(twipsSize(11904, 5052));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    buildControls();

    timeLoader_ = makeTimer(this, "timeLoader", kLoaderIntervalMs);
    timerBGColour_ = makeTimer(this, "timerBGColour", kBackgroundIntervalMs);
    timerLoadingbar_ = makeTimer(this, "timerLoadingbar", kProgressIntervalMs);
    connect(timeLoader_, &QTimer::timeout, this, &Form1::onLoaderTick);
    connect(timerBGColour_, &QTimer::timeout, this, &Form1::onBackgroundTick);
    connect(timerLoadingbar_, &QTimer::timeout, this, &Form1::onProgressTick);
    clientWatch_ = makeTimer(this, "clientWatch", kClientWatchIntervalMs);
    connect(clientWatch_, &QTimer::timeout, this, &Form1::onLoaderTick);
    connect(swfSkerrowLoad_, &player::FlashPlayer::movieLoaded, this, [this] {
        if (timeLoader_->isActive()) {
            clientWatch_->start();
        }
    });
    connect(swfSkerrowLoad_, &player::FlashPlayer::movieFailed, clientWatch_, &QTimer::stop);

    connect(list_, &QListWidget::itemSelectionChanged, this, &Form1::onSelectionChanged);
    // A click on the entry already selected, or Enter on it, loads it again.
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (list_->row(item) == rowAtPress_ && item->isSelected()) {
            onSelectionChanged();
        }
    });
    connect(cmdSave_, &QPushButton::clicked, this, &Form1::onSaveClicked);
    connect(cmdCopy_, &QPushButton::clicked, this, &Form1::onCopyClicked);
    connect(cmdLarge_, &QPushButton::clicked, this, &Form1::onViewClicked);
    saveAll_ = new SaveAll(
        this, list_,
        [this](const QString& item) {
            CountedHandler reading(handlersReadingLoader_);
            return filelist::ResolveItem(item, *loaderVariables_, settings_.mediaRoot);
        },
        settings_.mediaRoot, saveFolder());
    indexBrowser_ = new IndexBrowser(
        this,
        {settings_.mediaRoot, settings_.indexUrl, settings_.offline, settings_.savedCopyFolder},
        [this](const QString& address) { previewIndexedFile(address); },
        [this](const QList<FileToSave>& files) { saveAll_->saveFiles(files); },
        [this](const QPoint& globalPosition) { showMenu(globalPosition, -1); });
    setUpCommands();
    setUpAccessibility();
    connect(saveAll_, &SaveAll::quitRequested, this,
            [](int exitCode) { QCoreApplication::exit(exitCode); });

    setAcceptDrops(true);
    startUp();
    timeLoader_->start();
    timerBGColour_->start();
    list_->setFocus(); // the window's first focus, where the arrow keys preview
}

QShortcut* Form1::addShortcut(const char* keys, const char* name, std::function<void()> run) {
    auto* shortcut = new QShortcut(QKeySequence(text(keys)), this);
    shortcut->setObjectName(QString::fromLatin1(name));
    connect(shortcut, &QShortcut::activated, this, std::move(run));
    return shortcut;
}

void Form1::setUpCommands() {
    addShortcut(kBrowseIndexShortcut, "browseIndexShortcut", [this] {
        if (!timeLoader_->isActive()) { // it stops for good once the list is built
            indexBrowser_->open();
        }
    });
    addShortcut(kSaveShortcut, "saveShortcut", [this] { onSaveClicked(); });
    addShortcut(kCopyShortcut, "copyShortcut", [this] { onCopyClicked(); });
    addShortcut(kViewShortcut, "viewShortcut", [this] { onViewClicked(); });
    addShortcut(kOpenMovieShortcut, "openMovieShortcut", [this] { openMovieFile(); });
    addShortcut(kHelpShortcut, "helpShortcut", [this] { showHelp(); });
    cmdSave_->setToolTip(text(kTipSave));
    cmdCopy_->setToolTip(text(kTipCopy));
    cmdLarge_->setToolTip(text(kTipView));

    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QListWidgetItem* item = list_->itemAt(at);
        showMenu(list_->viewport()->mapToGlobal(at), item ? list_->row(item) : -1);
    });
    for (const QKeySequence& keys :
         {QKeySequence(text(kMenuShortcut)), QKeySequence(Qt::Key_Menu)}) {
        auto* menuKey = new QShortcut(keys, list_);
        menuKey->setContext(Qt::WidgetShortcut);
        connect(menuKey, &QShortcut::activated, this, &Form1::showListMenuAtCurrentRow);
    }
    // A right click on the preview: the menu of the previewed entry.
    swfContent_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(swfContent_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        showMenu(swfContent_->mapToGlobal(at),
                 selected.isEmpty() ? -1 : list_->row(selected.first()));
    });
}

void Form1::setUpAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(programAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    list_->setAccessibleName(text(kNameFiles));
    txtLoad_->setAccessibleName(text(kNameStatus));
    txtURL_->setAccessibleName(text(kNameAddress));
    swfContent_->setAccessibleName(text(kNamePreview));
}

void Form1::showListMenuAtCurrentRow() {
    const int row = list_->currentRow();
    QPoint at(4, 4);
    if (QListWidgetItem* item = list_->item(row)) {
        list_->scrollToItem(item);
        at = list_->visualItemRect(item).center();
    }
    showMenu(list_->viewport()->mapToGlobal(at), row);
}

void Form1::showMenu(const QPoint& globalPosition, int row) {
    QList<MenuCommand> commands{
        {text(kTextSave), QKeySequence(text(kSaveShortcut)), true, [this] { onSaveClicked(); }},
        {text(kTextCopy), QKeySequence(text(kCopyShortcut)), true, [this] { onCopyClicked(); }},
        {text(kTextView), QKeySequence(text(kViewShortcut)), true, [this] { onViewClicked(); }},
        {},
    };
    commands += saveAll_->menuCommands(row);
    const bool listBuilt = !timeLoader_->isActive();
    commands.append({text(kTextBrowseIndex), QKeySequence(text(kBrowseIndexShortcut)), listBuilt,
                     [this] { indexBrowser_->open(); }});
    commands.append({text(kTextOpenMovie), QKeySequence(text(kOpenMovieShortcut)), true,
                     [this] { openMovieFile(); }});
    runCommandMenu(this, globalPosition, commands, QStringLiteral("listMenu"));
}

void Form1::openMovieFile() {
    QFileDialog dialog(this, text(kTextOpenMovie), QString(), text(kOpenMovieFilter));
    dialog.setObjectName(QStringLiteral("openMovieDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    playMovieFile(dialog.selectedFiles().constFirst());
}

void Form1::playMovieFile(const QString& path) {
    if (const std::optional<QString> problem = movieFileProblem(path)) {
        showMessage(this, movieFileProblemText(path, *problem));
        return;
    }
    view(player::localMovieAddress(QFileInfo(path).absoluteFilePath()));
}

void Form1::showHelp() {
    if (!help_) {
        const QString engine = player::engineVersion().value_or(QString());
        help_ = new HelpWindow(
            {settings_.saveFolder, settings_.mediaRoot, settings_.playRoot, text(kVersion), engine},
            this);
        help_->setAttribute(Qt::WA_DeleteOnClose);
    }
    help_->show();
    help_->raise();
    help_->activateWindow();
}

void Form1::addEntry(const QString& item) {
    auto* entry = new QListWidgetItem(item, list_);
    // Read as its label alone: the spaces and the code behind it are for the program.
    entry->setData(Qt::AccessibleTextRole, labelOf(item));
    if (filelist::categoryCode(item) == filelist::kHeaderCode) {
        entry->setData(Qt::AccessibleDescriptionRole, text(kNameSection));
    }
}

void Form1::showStatus(const QString& status) {
    showText(txtLoad_, status);
    QAccessibleValueChangeEvent changed(txtLoad_, status);
    QAccessible::updateAccessibility(&changed);
}

Form1::~Form1() {
    // Later windows of this process (tests make many) start without this one's copy.
    player::setSavedCopy(settings_.mediaRoot, QString());
    player::setOffline(false);
}

SaveFolder Form1::saveFolder() const {
    return {settings_.saveFolder, settings_.saveFolderIsProgramFolder};
}

// Controls are made in their tab order: the focus chain follows the order of creation, and
// that also places the views that the players make inside themselves later on.
void Form1::buildControls() {
    cmdSave_ = new QPushButton(QStringLiteral("Save"), this);
    cmdSave_->setObjectName(QStringLiteral("cmdSave"));
    cmdSave_->setGeometry(twipsRect(9360, 120, 732, 255));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("List"));
    list_->setGeometry(twipsRect(120, 480, 3135, 4464));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setWordWrap(false);
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(new LabelOnlyDelegate(list_));

    swfContent_ = new player::FlashPlayer(this);
    swfContent_->setObjectName(QStringLiteral("swfContent"));
    swfContent_->setGeometry(twipsRect(3360, 480, 8412, 4452));

    txtURL_ = new QLineEdit(this);
    txtURL_->setObjectName(QStringLiteral("txtURL"));
    txtURL_->setGeometry(twipsRect(3360, 120, 5892, 285));
    txtURL_->setReadOnly(true); // read-only still lets the user select and copy the text

    // The hidden loader is never shown, and it keeps its place below the client area besides.
    // The player runs a hidden movie at full speed; hidden, the engine draws none of its frames,
    // which halves the program's idle CPU and shortens its start.
    // It runs the client in a renderer of its own, so a movie that hangs the preview's engine
    // leaves it answering.
    swfSkerrowLoad_ = new player::FlashPlayer(this, player::FlashPlayer::Renderer::OwnRenderer);
    swfSkerrowLoad_->setObjectName(QStringLiteral("swfSkerrowLoad"));
    swfSkerrowLoad_->setGeometry(twipsRect(240, 5400, 1572, 1332));
    swfSkerrowLoad_->setEnabled(false); // no input and no tab stop for a control nobody sees
    swfSkerrowLoad_->setVisible(false);
    // Nobody is meant to hear the client either: silent from the start, as its sounds' timing
    // may be what its loading waits for, and its output off once the list is built.
    swfSkerrowLoad_->setSound(player::FlashPlayer::Sound::Silent);
    loaderVariables_ = std::make_unique<LoaderVariables>(*swfSkerrowLoad_);

    cmdCopy_ = new QPushButton(QStringLiteral("Copy"), this);
    cmdCopy_->setObjectName(QStringLiteral("cmdCopy"));
    cmdCopy_->setGeometry(twipsRect(10200, 120, 732, 252));

    txtLoad_ = new QLineEdit(text(kTextLoading), this);
    txtLoad_->setObjectName(QStringLiteral("txtLoad"));
    txtLoad_->setGeometry(twipsRect(120, 120, 3132, 288));
    txtLoad_->setReadOnly(true);
    txtLoad_->setEnabled(false);

    cmdLarge_ = new QPushButton(QStringLiteral("View"), this);
    cmdLarge_->setObjectName(QStringLiteral("cmdLarge"));
    cmdLarge_->setGeometry(twipsRect(11040, 120, 732, 252));
}

// None of these steps can fail: the player raises no error for an address it cannot fetch.
void Form1::startUp() {
    updateCaption();
    player::setAllowedRoots({settings_.mediaRoot, settings_.playRoot});
    player::setSavedCopy(settings_.mediaRoot, settings_.savedCopyFolder);
    player::setOffline(settings_.offline);
    savedCopyAnswersAtStart_ = player::savedCopyAnswers();
    swfSkerrowLoad_->setBase(settings_.playRoot);
    swfSkerrowLoad_->setAsksAgain(false); // retryingClient() does
    setClientMovie();
}

void Form1::setClientMovie() {
    swfSkerrowLoad_->setMovie(settings_.mediaRoot + text(kClientLoaderPath));
}

bool Form1::retryingClient() {
    const std::optional<player::LoadFailure> failure = swfSkerrowLoad_->loadFailure();
    if (!failure) {
        if (!clientWaitHost_.isEmpty() && swfSkerrowLoad_->percentLoaded() == 100) {
            clientWaitHost_.clear(); // the client is here: the wait is over
            updateCaption();
            updateStatusTip();
        }
        return false;
    }
    if (!clientRetryAt_) {
        // The window alone asks again for the client (the player tries each time once), with
        // the program's back-off, for as long as it takes.
        if (!clientAttempts_) {
            clientAttempts_.emplace(
                net::RetryPolicy{std::numeric_limits<int>::max(),
                                 std::chrono::milliseconds(settings_.clientRetryFirstMs),
                                 std::chrono::milliseconds(settings_.clientRetryMaxMs),
                                 std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::milliseconds(settings_.clientRetryMaxMs))});
        }
        clientRetryAt_ = QDeadlineTimer(clientAttempts_->afterAnyFailure(failure->retryAfter));
        noteClientFailure(*failure);
    }
    updateCaption(); // counts the wait down
    if (clientRetryAt_->hasExpired()) {
        clientRetryAt_.reset();
        setClientMovie();
    }
    return true;
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!saveAll_->confirmQuit()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress) {
        rowAtPress_ = list_->currentRow();
        if (list_->selectedItems().isEmpty()) {
            rowAtPress_ = -1;
        }
    } else if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !list_->selectedItems().isEmpty()) {
            onSelectionChanged();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::onLoaderTick() {
    if (handlersReadingLoader_ > 0) {
        return; // this tick arrived while another handler waits for the loader; retry later
    }
    if (retryingClient()) {
        return; // the status keeps "Loading! Please Wait..." meanwhile
    }
    CountedHandler reading(handlersReadingLoader_);
    try {
        if (loaderVariables_->getVariable(text(kLoadingVisiblePath)) != QLatin1String("false")) {
            return;
        }
        showStatus(text(kTextSelectFile));
        {
            // Emptied first, so a build that failed part-way leaves no doubled entries; that
            // is no selection by the user, so the selection steps do not run for it.
            const QSignalBlocker quiet(list_);
            list_->clear();
        }
        filelist::BuildFileList(*loaderVariables_, [this](const QString& item) { addEntry(item); });
        timeLoader_->stop();
        clientWatch_->stop();
        swfSkerrowLoad_->setSound(player::FlashPlayer::Sound::Off); // nothing read needs it
        swfSkerrowLoad_->setFramesPerTick(kListedClientFramesPerTick);
        saveAll_->setListBuilt(true);
    } catch (const std::exception&) {
        // The client is not ready or a variable failed: the next tick tries again.
    }
}

void Form1::onSelectionChanged() {
    const quint64 generation = ++selectionGeneration_;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    const QString item = selected.isEmpty() ? QString() : selected.first()->text();

    // On before the resolution: a newspaper entry reads the client, and its progress shows
    // meanwhile. A header is answered before any read, so its start and stop run back to back.
    timerLoadingbar_->start();
    const filelist::Resolution resolution = [&] {
        CountedHandler reading(handlersReadingLoader_);
        return filelist::ResolveItem(item, *loaderVariables_, settings_.mediaRoot);
    }();
    if (generation != selectionGeneration_) {
        return; // the user selected another entry while this one was being resolved
    }

    switch (resolution.kind) {
    case filelist::Resolution::Kind::Address:
        PreviewURL(resolution.address);
        break;
    case filelist::Resolution::Kind::NoFile:
        break; // the preview keeps its movie and the progress shows its load
    case filelist::Resolution::Kind::Header:
        timerLoadingbar_->stop();
        loadPreview(kBlankMovie);
        showAddress(QString());
        showStatus(text(kTextSelectFile));
        break;
    case filelist::Resolution::Kind::Failure:
        timerLoadingbar_->stop();
        showAddress(QString());
        showStatus(text(kTextNoAddress));
        break;
    }
}

void Form1::PreviewURL(const QString& URL) {
    loadPreview(URL);
    showAddress(URL);
}

void Form1::loadPreview(const QString& movie) {
    swfContent_->stop();
    swfContent_->setMovie(movie);
}

void Form1::showAddress(const QString& address) {
    previewAddress_ = address;
    showText(txtURL_, address);
}

void Form1::previewIndexedFile(const QString& address) {
    ++selectionGeneration_; // a list entry's late resolution must not replace it
    {
        // The list's selection goes, as no entry is previewed; that is no selection of one.
        const QSignalBlocker quiet(list_);
        list_->clearSelection();
    }
    timerLoadingbar_->start();
    PreviewURL(address);
}

// Runs every 10 ms for as long as a preview is on: it only touches the status line on change.
void Form1::onProgressTick() {
    const int percent = swfContent_->percentLoaded();
    QString status = text(kTextProgressPrefix) + QString::number(percent) + QLatin1Char('%');
    const std::optional<player::LoadFailure> failure = swfContent_->loadFailure();
    if (percent == 100) {
        status = text(kTextFullyLoaded);
    } else if (failure) {
        status = text(kTextCantLoad);
    }
    const QString why = failure ? failureWords(*failure) : QString();
    if (why != previewFailure_) {
        previewFailure_ = why;
        if (!why.isEmpty()) {
            printDiagnostic(QStringLiteral("%1 could not be loaded: %2").arg(previewAddress_, why));
        }
        updateStatusTip();
    }
    if (txtLoad_->text() != status) {
        showStatus(status);
    }
}

void Form1::onBackgroundTick() {
    // " | Offline" while the saved copy answers, until a server answers again.
    const bool offline =
        player::savedCopyAnswers() > savedCopyAnswersAtStart_ && player::lastAnswerFromSavedCopy();
    if (offline != captionSaysOffline_) {
        captionSaysOffline_ = offline;
        updateCaption();
    }
    swfContent_->setBackgroundColor(text(kBackgroundColour));
    swfSkerrowLoad_->setVariable(text(kAnalyticsHookPath), text(kAnalyticsHookValue));
    swfContent_->setVariable(text(kAnalyticsHookPath), text(kAnalyticsHookValue));
}

namespace {

// "host" or "host:port" of an address.
QString hostOf(const QString& address) {
    const QUrl url(address);
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

} // namespace

void Form1::noteClientFailure(const player::LoadFailure& failure) {
    clientWaitHost_ = hostOf(settings_.mediaRoot + text(kClientLoaderPath));
    clientWaitCause_ = failureWords(failure);
    printDiagnostic(QStringLiteral("the game client could not be had from %1: %2; asking again "
                                   "in %3 s")
                        .arg(clientWaitHost_, clientWaitCause_)
                        .arg(std::ceil(double(clientRetryAt_->remainingTime()) / 1000)));
}

void Form1::updateCaption() {
    QString caption = text(kCaptionPrefix) + text(kMakerAddress);
    if (captionSaysOffline_) {
        caption += text(kCaptionOffline);
    }
    if (!clientWaitHost_.isEmpty()) {
        caption += QStringLiteral(" | ") + clientWaitText();
    }
    if (caption != windowTitle()) {
        setWindowTitle(caption);
        updateStatusTip();
    }
}

QString Form1::clientWaitText() const {
    const qint64 seconds =
        clientRetryAt_ ? qint64(std::ceil(double(clientRetryAt_->remainingTime()) / 1000)) : 0;
    return text(kTextWaitingForClientPattern).arg(clientWaitHost_, clientWaitCause_).arg(seconds);
}

void Form1::updateStatusTip() {
    txtLoad_->setToolTip(clientWaitHost_.isEmpty() ? previewFailure_ : clientWaitText());
}

void Form1::onSaveClicked() {
    if (!confirmSave(this, swfContent_->percentLoaded(), saveQuestion(saveFolder()))) {
        return;
    }
    // A preview the saved copy answered is saved from there too.
    if (const std::optional<player::SavedCopyFile> copy =
            player::savedCopyFileFor(QUrl(previewAddress_))) {
        saveFromCopy(this, previewAddress_, *copy, saveFolder());
        return;
    }
    saveAddress(this, previewAddress_, saveFolder());
}

void Form1::onCopyClicked() {
    copyAddress(previewAddress_);
}

void Form1::onViewClicked() {
    if (swfContent_->percentLoaded() != 100) {
        showMessage(this, text(kTextNotLoaded));
        return;
    }
    view(previewAddress_);
}

void Form1::view(const QString& address) {
    // Modal; this window's timers keep ticking meanwhile. Destroyed when closed.
    Form2 viewer(address, this);
    viewer.exec();
}

namespace {

// The movie file among dropped things; nothing when there is none.
// One that is no movie after all is taken too, to be told why it cannot be played.
std::optional<QString> droppedMovie(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return std::nullopt;
    }
    for (const QUrl& url : data->urls()) {
        const QFileInfo file(url.toLocalFile());
        if (url.isLocalFile() &&
            file.suffix().compare(QLatin1String("swf"), Qt::CaseInsensitive) == 0) {
            return file.absoluteFilePath();
        }
    }
    return std::nullopt;
}

} // namespace

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedMovie(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void Form1::dropEvent(QDropEvent* event) {
    const std::optional<QString> movie = droppedMovie(event->mimeData());
    if (!movie) {
        return;
    }
    event->acceptProposedAction();
    // After the drop has ended: the viewer's own event loop must not run inside it.
    QTimer::singleShot(0, this, [this, path = *movie] { playMovieFile(path); });
}

} // namespace ui
