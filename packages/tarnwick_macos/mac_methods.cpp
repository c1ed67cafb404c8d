#include "tarnwick_macos/mac_methods.h"

#include <memory>
#include <stdexcept>

namespace tarnwick_macos {

namespace {

using T = MacArgumentType;

MacArgument required(const char* key, MacArgumentType type)
{
    return MacArgument{QString::fromLatin1(key), type, true, QVariant()};
}

MacArgument optional(const char* key, MacArgumentType type, QVariant fallback)
{
    return MacArgument{QString::fromLatin1(key), type, false, std::move(fallback)};
}

MacMethod declare(const char* name, std::vector<MacArgument> arguments = {})
{
    return MacMethod{QString::fromLatin1(name), std::move(arguments), {}};
}

bool hasType(const QVariant& value, MacArgumentType type)
{
    const int id = value.typeId();
    switch (type) {
    case T::text:
        return id == QMetaType::QString;
    case T::boolean:
        return id == QMetaType::Bool;
    case T::textList:
        if (id == QMetaType::QStringList)
            return true;
        if (id != QMetaType::QVariantList)
            return false;
        for (const QVariant& item : value.toList())
            if (item.typeId() != QMetaType::QString)
                return false;
        return true;
    }
    return false;
}

}  // namespace

std::vector<MacMethod> MacMethodTable::standardRows()
{
    return {
        declare("keychainRead", {required("key", T::text)}),
        declare("keychainWrite", {required("key", T::text), required("value", T::text)}),
        declare("keychainDelete", {required("key", T::text)}),
        declare("keychainPlace"),
        declare("hardwareInfo"),
        declare("helperStatus"),
        declare("helperInstall"),
        declare("helperReinstall"),
        declare("helperOpenSettings"),
        declare("appLocation"),
        declare("appMoveToApplications", {optional("prompt", T::text, QStringLiteral("Tarnwick"))}),
        declare("appRelaunch",
            {required("destination", T::text), optional("originalPath", T::text, QString()),
             optional("volume", T::text, QString()), optional("trashOriginal", T::boolean, false)}),
        declare("installSource"),
        declare("showAlert",
            {required("title", T::text), required("buttons", T::textList), optional("message", T::text, QString()),
             optional("critical", T::boolean, false)}),
        declare("networkState"),
        declare("tunnelActivity", {optional("active", T::boolean, false)}),
        declare("powerState"),
        declare("installedApps"),
    };
}

MacMethodTable::MacMethodTable(BackgroundRunner background) : MacMethodTable(standardRows(), std::move(background)) {}

MacMethodTable::MacMethodTable(std::vector<MacMethod> rows, BackgroundRunner background)
    : rows_(std::move(rows)), background_(std::move(background))
{
}

MacMethod& MacMethodTable::rowNamed(const QString& method)
{
    for (MacMethod& m : rows_)
        if (m.name == method)
            return m;
    // Binding work to a name that is no row is a slip in this program, not input.
    throw std::logic_error("MacMethodTable: no row " + method.toStdString());
}

void MacMethodTable::bindNow(const QString& method, std::function<ChannelReply(const MacArguments&)> work)
{
    rowNamed(method).work = [work = std::move(work)](const MacArguments& arguments, ChannelResult result) {
        result.reply(work(arguments));
    };
}

void MacMethodTable::bindBackground(const QString& method, std::function<QVariant(MacArguments)> work)
{
    rowNamed(method).work = [work = std::move(work), background = background_](const MacArguments& arguments,
                                                                          ChannelResult result) {
        auto reply = std::make_shared<ChannelReply>(ChannelReply::notImplemented());
        background(
            [work, arguments, reply] {
                try {
                    *reply = ChannelReply::success(work(arguments));
                } catch (const std::exception& e) {
                    *reply = ChannelReply::error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what()));
                } catch (...) {
                    *reply = ChannelReply::error(QStringLiteral("handler_failed"), QStringLiteral("unknown failure"));
                }
            },
            [reply, result] { result.reply(*reply); });
    };
}

void MacMethodTable::bindWithReply(const QString& method, MacWork work)
{
    rowNamed(method).work = std::move(work);
}

const MacMethod* MacMethodTable::find(const QString& method) const
{
    for (const MacMethod& m : rows_)
        if (m.name == method)   // exact: "KeychainRead" is no row
            return &m;
    return nullptr;
}

QVariantMap MacMethodTable::argumentMap(const QVariant& arguments)
{
    return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
}

std::optional<MacArguments> MacMethodTable::check(const MacMethod& method, const QVariant& arguments)
{
    const QVariantMap given = argumentMap(arguments);
    QVariantMap checked;
    for (const MacArgument& argument : method.arguments) {
        const QVariant value = given.value(argument.key);
        if (hasType(value, argument.type))
            checked.insert(argument.key, argument.type == T::textList ? QVariant(value.toStringList()) : value);
        else if (argument.required)
            return std::nullopt;
        else
            checked.insert(argument.key, argument.fallback);
    }
    return MacArguments(std::move(checked));
}

ChannelReply MacMethodTable::badArgs(const QString& method)
{
    return ChannelReply::error(QStringLiteral("bad_args"), method + QStringLiteral(": не те аргументы"));
}

void MacMethodTable::dispatch(const MethodCall& call, ChannelResult result) const
{
    const MacMethod* method = find(call.method);
    if (!method) {
        result.notImplemented();
        return;
    }
    const auto arguments = check(*method, call.arguments);
    if (!arguments) {
        result.reply(badArgs(call.method));
        return;
    }
    if (!method->work) {
        result.notImplemented();
        return;
    }
    method->work(*arguments, result);
}

}  // namespace tarnwick_macos
