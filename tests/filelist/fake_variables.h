#pragma once
// A game client stand-in: variables by path, paths that fail, and the record of every read.

#include "filelist/filelist.h"
#include "filelist/game_client.h"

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

// The client's paths are filelist's own; tst_build pins their exact texts.
inline QString crumb(int k) {
    return filelist::crumbPath(k);
}

inline const QString kCurrentNews = filelist::currentNewsPath();

inline QString oldNews(int k) {
    return filelist::oldNewsPath(k);
}

// A client whose newest issue is 246, its crumbs counting down from there.
inline FakeVariables normalClient() {
    FakeVariables vars;
    for (int k = 0; k < filelist::kCrumbCount; ++k) {
        vars.values[crumb(k)] = QStringLiteral("Issue:%1").arg(246 - k);
        vars.values[oldNews(k)] = QStringLiteral("news/old%1/news.swf").arg(246 - k);
    }
    vars.values[kCurrentNews] = QStringLiteral("News/Current Issue.swf");
    return vars;
}
