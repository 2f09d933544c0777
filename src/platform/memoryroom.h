#pragma once

#include <QtGlobal>
#include <limits>
#include <vector>

// The limits on the memory that the process may still take, as the system reports them.
// A limit that is not set or cannot be read is `unlimited`.
struct MemoryLimits {
    static constexpr qint64 unlimited = std::numeric_limits<qint64>::max();

    struct Group {
        qint64 max = unlimited; // memory.max
        qint64 current = 0;     // memory.current
    };

    qint64 addressSpace = unlimited; // the soft RLIMIT_AS
    qint64 mapped = 0;               // what the process maps already (VmSize)
    std::vector<Group> groups;       // its control group and each one above it
    qint64 available = unlimited;    // MemAvailable of the whole system
};

// The bytes that the process can still take under every limit at once.
qint64 memoryRoom(const MemoryLimits& limits);

// Reads the limits of this process: its address-space limit and size, the memory limits of
// its cgroup v2 group and the groups above it, and the memory the system has available.
MemoryLimits processMemoryLimits();
