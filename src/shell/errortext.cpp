/*
 * Builds the texts shown for exceptions. errorDisplayText drops EAbort, takes the message of the
 * innermost nested exception and falls back to the outer one, then adds a full stop.
 * startupErrorText names the class, the module and the offset of the thrower's address.
 * exceptionMessage serves both.
 */
#include "errortext.h"

#include "platform/exception.h"

#include <QFileInfo>
#include <cxxabi.h>
#include <dlfcn.h>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

const std::exception* innermost(const std::exception& error)
{
    // Descends by rethrowing the nested pointer; an inner exception that is no std::exception ends
    // the descent at the one holding it.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (!nested || !nested->nested_ptr())
        return &error;
    try {
        nested->rethrow_nested();
    } catch (const std::exception& inner) {
        return innermost(inner);
    } catch (...) {
    }
    return &error;
}

QString className(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer that free releases; on a nonzero status the mangled
    // name is shown as it is.
    std::unique_ptr<char, decltype(&free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &free);
    return QString::fromLatin1(status == 0 ? name.get() : mangled);
}

} // namespace

QString exceptionMessage(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Exception*>(&error))
        return ours->message();
    return QString::fromLocal8Bit(error.what());
}

std::optional<QString> errorDisplayText(const std::exception& error)
{
    if (dynamic_cast<const EAbort*>(&error))
        return std::nullopt;
    QString text = exceptionMessage(*innermost(error));
    // An empty inner message falls back to the outer exception's own.
    if (text.isEmpty())
        text = exceptionMessage(error);
    return withFinalFullStop(std::move(text));
}

QString withFinalFullStop(QString text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += u'.';
    return text;
}

QString startupErrorText(const std::exception& error)
{
    QString module = u"velmora"_s;
    quintptr offset = 0;
    const auto* ours = dynamic_cast<const Exception*>(&error);
    Dl_info info{};
    // Only our Exception records an address; others keep "velmora" and offset 0, printed
    // "00000000".
    if (ours && dladdr(ours->address(), &info) && info.dli_fname) {
        module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        // The offset is relative to the module's load base, e.g. 0x1a2f prints as "00001A2F".
        offset = quintptr(ours->address()) - quintptr(info.dli_fbase);
    }
    const QString message = exceptionMessage(error);
    return u"Exception %1 in module %2 at %3.\r\n%4%5\r\n"_s.arg(
        className(error), module, QString::number(offset, 16).rightJustified(8, u'0').toUpper(),
        message, !message.isEmpty() && !message.endsWith(u'.') ? u"."_s : QString());
}
