/*
 * Reads parentage, kind and memory of processes from /proc, afresh on each call. processTree gets
 * its links from parentOf, and processType weighs a process's command line against its parent's. A
 * process may end between two reads, so a failed open is an ordinary answer: nothing, or "gone" as
 * the type.
 */
#include "engine_processes.h"

#include <QDir>
#include <QFile>
#include <QHash>

std::optional<qint64> parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces: the fields start after its last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    // The state comes first, the parent second: "12 (a b) S 7 ..." gives 7.
    return fields[1].toLongLong();
}

QList<qint64> processTree(qint64 root) {
    QHash<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (const std::optional<qint64> parent = number ? parentOf(pid) : std::nullopt) {
            parents.insert(pid, *parent);
        }
    }
    QList<qint64> tree{root};
    // The list grows while it is walked, so appended children have their own children looked up in
    // turn. An index survives the growth; an iterator might not.
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == tree[i]) {
                tree.append(it.key());
            }
        }
    }
    return tree;
}

namespace {

QByteArray typeSwitch(qint64 pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) {
        return "gone";
    }
    for (const QByteArray& arg : cmdline.readAll().replace('\0', ' ').split(' ')) {
        if (arg.startsWith("--type=")) {
            return arg.mid(7);
        }
    }
    return "main";
}

} // namespace

QByteArray processType(qint64 pid) {
    const QByteArray type = typeSwitch(pid);
    const std::optional<qint64> parent = parentOf(pid);
    // A zygote started by a process of another type stays "zygote".
    if (type == "zygote" && parent && typeSwitch(*parent) == "zygote") {
        return "renderer";
    }
    return type;
}

std::optional<ProcessMemory> processMemory(qint64 pid) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QHash<QByteArray, double> kib;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            // "Pss: 2048 kB" stores 2048, which becomes 2 MiB below. A field the kernel does not
            // list reads as 0.
            kib.insert(line.left(colon),
                       line.mid(colon + 1).trimmed().split(' ').first().toDouble());
        }
    }
    ProcessMemory memory;
    memory.pss = kib["Pss"] / 1024;
    memory.uss = (kib["Private_Clean"] + kib["Private_Dirty"]) / 1024;
    memory.anonymous = kib["Pss_Anon"] / 1024;
    memory.file = kib["Pss_File"] / 1024;
    memory.shared = kib["Pss_Shmem"] / 1024;
    return memory;
}
