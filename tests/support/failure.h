#pragma once

#include <QString>

// The message of the exception E that `work` raises, or a text no message can equal when
// it raises none.
template <typename E, typename F> QString failure(F&& work)
{
    try {
        work();
    } catch (const E& error) {
        return error.message();
    }
    using namespace Qt::StringLiterals;
    return u"(no exception)"_s;
}
