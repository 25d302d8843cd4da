#pragma once
// A game client stand-in: variables by path, paths that fail, and the record of every read.

#include "filelist/filelist.h"

#include <QMap>
#include <QSet>
#include <QStringList>

class FakeVariables : public filelist::VariableSource {
public:
    QMap<QString, QString> values;
    QSet<QString> failing;
    QStringList reads;

    QString getVariable(const QString& path) override {
        reads.append(path);
        if (failing.contains(path) || !values.contains(path)) {
            throw filelist::VariableError("cannot read " + path.toStdString());
        }
        return values.value(path);
    }
};

inline QString crumb(int k) {
    return QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.news_crumbs.%1.issue").arg(k);
}

inline const QString kCurrentNews =
    QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.news_paths.current_news");

inline QString oldNews(int k) {
    return QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.news_paths.old_news%1").arg(k);
}

// A client whose newest issue is 246, its crumbs counting down from there.
inline FakeVariables normalClient() {
    FakeVariables vars;
    for (int k = 0; k < 6; ++k) {
        vars.values[crumb(k)] = QStringLiteral("Issue:%1").arg(246 - k);
        vars.values[oldNews(k)] = QStringLiteral("news/old%1/news.swf").arg(246 - k);
    }
    vars.values[kCurrentNews] = QStringLiteral("News/Current Issue.swf");
    return vars;
}
