#pragma once
// A process and the browser engine's processes below it, as /proc shows them (Linux).

#include <QByteArray>
#include <QList>

#include <optional>

// The process's parent, or nothing when it is gone.
std::optional<qint64> parentOf(qint64 pid);
// The process and every process below it.
QList<qint64> processTree(qint64 root);
// What an engine process is ("renderer", "utility", "zygote"), from its --type switch; "main"
// without one. Renderers are forked by a zygote and may keep its command line, so a zygote's
// child is a renderer; others rewrite it into one line, which is read all the same.
QByteArray processType(qint64 pid);

// In MiB. USS: the pages the process holds alone (private clean and dirty), which other
// programs sharing its libraries cannot lower.
struct ProcessMemory {
    double pss = 0;
    double uss = 0;
    double anonymous = 0; // of PSS
    double file = 0;      // of PSS
    double shared = 0;    // of PSS: shared memory
};
std::optional<ProcessMemory> processMemory(qint64 pid);
