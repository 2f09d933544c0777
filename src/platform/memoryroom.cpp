/*
 * Estimates how many more bytes the process may take. processMemoryLimits gathers the
 * address-space rlimit, the current VmSize, MemAvailable, and each cgroup memory.max/current pair
 * from the process's group up to the root. memoryRoom then takes the smallest remaining room among
 * these, never below zero. Values that cannot be read stay as MemoryLimits initialises them.
 */
#include "memoryroom.h"

#include <QFile>
#include <algorithm>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A field of /proc/self/status or /proc/meminfo, given in kB there.
qint64 kilobyteField(const QByteArray& text, QByteArrayView name)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(name)) {
            bool ok = false;
            // Takes the first token after the name. For example, "VmSize:   123456 kB" gives
            // 123456, which becomes 126418944 bytes.
            const qint64 kb = line.mid(name.size()).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kb * 1024 : -1;
        }
    }
    return -1;
}

// A number of bytes in a cgroup file; "max" and anything unreadable is no limit.
qint64 groupValue(const QString& path, qint64 otherwise)
{
    bool ok = false;
    const qint64 value = readAll(path).trimmed().toLongLong(&ok);
    return ok ? value : otherwise;
}

} // namespace

qint64 memoryRoom(const MemoryLimits& limits)
{
    const auto left = [](qint64 limit, qint64 used) {
        // An unlimited limit passes through unchanged. Use beyond the limit gives 0, not a
        // negative number: a limit of 1000 with 1200 used leaves 0.
        return limit == MemoryLimits::unlimited ? limit : std::max(limit - used, qint64(0));
    };
    qint64 room = std::min(left(limits.addressSpace, limits.mapped), limits.available);
    for (const MemoryLimits::Group& group : limits.groups)
        room = std::min(room, left(group.max, group.current));
    return std::max(room, qint64(0));
}

MemoryLimits processMemoryLimits()
{
    MemoryLimits limits;
    rlimit addressSpace{};
    // A limit that is infinite, or too large to fall below unlimited, leaves addressSpace as
    // initialised.
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY &&
        addressSpace.rlim_cur < rlim_t(MemoryLimits::unlimited))
        limits.addressSpace = qint64(addressSpace.rlim_cur);
    // A missing VmSize counts as nothing used.
    limits.mapped = std::max(kilobyteField(readAll(u"/proc/self/status"_s), "VmSize:"), qint64(0));
    if (const qint64 available = kilobyteField(readAll(u"/proc/meminfo"_s), "MemAvailable:");
        available >= 0)
        limits.available = available;

    // The unified hierarchy names the group on the line "0::/path"; every group above it
    // limits it too.
    for (const QByteArray& line : readAll(u"/proc/self/cgroup"_s).split('\n')) {
        if (!line.startsWith("0::/"))
            continue;
        // mid(3) keeps the leading slash, so "0::/user.slice/app" gives "/user.slice/app".
        QString group = QString::fromUtf8(line.mid(3));
        for (;;) {
            const QString folder = u"/sys/fs/cgroup"_s + group;
            const qint64 max = groupValue(folder + u"/memory.max"_s, MemoryLimits::unlimited);
            // Only groups with a numeric max are kept; an unreadable memory.current counts as 0
            // used.
            if (max != MemoryLimits::unlimited)
                limits.groups.push_back({max, groupValue(folder + u"/memory.current"_s, 0)});
            if (group == u"/")
                break;
            // Truncating at the last slash, but to at least one character, walks "/a/b" to "/a"
            // and then to "/", where the check above ends the loop.
            group.truncate(std::max(group.lastIndexOf(u'/'), qsizetype(1)));
        }
    }
    return limits;
}
