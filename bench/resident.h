#pragma once

#include <QFile>
#include <QString>

// The resident memory of a running process in KiB (VmRSS), 0 when it cannot be read.
inline long residentKib(qint64 pid)
{
    using namespace Qt::StringLiterals;
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}
