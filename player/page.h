#pragma once
// The web page of one player: our page and nothing else, no windows, no permissions.

#include <QUrl>
#include <QWebEnginePage>

namespace player {

class Page : public QWebEnginePage {
    Q_OBJECT
public:
    Page(QWebEngineProfile* profile, const QUrl& pageUrl, QObject* parent);

signals:
    // The engine reported a panic or a trap of its WebAssembly: it plays nothing more.
    void engineFaulted();
    // The page's engine has started the movie of the page's load number generation.
    void movieStarted(int generation);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    QUrl pageUrl_;
    QString scriptUrl_; // the page's own script, the only source of its reports
};

} // namespace player
