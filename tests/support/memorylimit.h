#pragma once

#include "platform/memoryroom.h"

#include <QtGlobal>
#include <sys/resource.h>

// For the one source file of a test that runs out of memory on purpose.
#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator is to fail as the system's does, not end the test.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

// Holds the process to what it maps now and `room` bytes more, until it goes. Relative to
// what is mapped, since the sanitizer build maps terabytes of shadow memory.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 room)
    {
        getrlimit(RLIMIT_AS, &m_before);
        const rlimit lowered{rlim_t(processMemoryLimits().mapped + room), m_before.rlim_max};
        if (setrlimit(RLIMIT_AS, &lowered) != 0)
            qFatal("The address-space limit cannot be set");
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_before); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit m_before{};
};
