#include "demo/demo_server.h"

namespace demo {

namespace {

QString issuePath(int n) {
    return QStringLiteral("news/2026/issue%1/news%1.swf").arg(n);
}

NewsCrumbs makeNewsCrumbs() {
    constexpr int kNewest = 246;
    NewsCrumbs news{};
    news.newestIssue = kNewest;
    for (int k = 0; k < int(news.issues.size()); ++k) {
        news.issues[k].crumb = QStringLiteral("Issue:%1").arg(kNewest - k);
        news.issues[k].path = issuePath(kNewest - k);
    }
    // As the game names the issue still being written: a space in its path.
    news.currentNews = QStringLiteral("News/Current Issue.swf");
    return news;
}

} // namespace

const NewsCrumbs& newsCrumbs() {
    static const NewsCrumbs news = makeNewsCrumbs();
    return news;
}

} // namespace demo
