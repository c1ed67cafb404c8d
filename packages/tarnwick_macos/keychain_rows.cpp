#include "tarnwick_macos/keychain_rows.h"

#include "tarnwick_macos/keychain_file.h"
#include "tarnwick_macos/keychain_queue.h"
#include "tarnwick_macos/keychain_store.h"
#include "tarnwick_macos/native_paths.h"
#include "tarnwick_macos/secret_service_keychain.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"

namespace tarnwick_macos {

QString KeychainSettings::defaultFolder()
{
    return NativePaths::dataHome().value_or(QString()) + QStringLiteral("/Tarnwick/keychain");
}

void bindKeychainRows(TarnwickMacosPlugin& plugin, KeychainSettings settings)
{
    auto* queue = new KeychainQueue(&plugin);
    auto cancel = std::make_shared<KeychainCancel>();
    queue->setStopHook([cancel] { cancel->cancel(); });

    // The store works on the worker thread; its log line is written from the main thread.
    NativeLog log = [queue, log = plugin.environment().log](const QString& line) {
        QMetaObject::invokeMethod(queue, [log, line] { log(line); }, Qt::QueuedConnection);
    };
    auto file = std::make_unique<KeychainFile>(settings.fileFolder);
    const QString fileName = file->path();
    KeychainServiceOpener openService = [address = settings.busAddress, cancel]() -> std::unique_ptr<KeychainItems> {
        return SecretServiceKeychain::open(address, cancel);
    };
    auto store = std::make_shared<KeychainStore>(std::move(openService), std::move(file), fileName, std::move(log));

    MacMethodTable& methods = plugin.methods();
    methods.bindWithReply(QStringLiteral("keychainRead"), [queue, store](const MacArguments& arguments, ChannelResult result) {
        queue->submit([store, key = arguments.text(QStringLiteral("key"))] { return store->readReply(key); }, result);
    });
    methods.bindWithReply(QStringLiteral("keychainWrite"), [queue, store](const MacArguments& arguments, ChannelResult result) {
        queue->submit([store, key = arguments.text(QStringLiteral("key")), value = arguments.text(QStringLiteral("value"))] {
            return store->writeReply(key, value);
        },
                      result);
    });
    methods.bindWithReply(QStringLiteral("keychainDelete"), [queue, store](const MacArguments& arguments, ChannelResult result) {
        queue->submit([store, key = arguments.text(QStringLiteral("key"))] { return store->removeReply(key); }, result);
    });
    // Which keychain holds the items: App tells the user once when it is the
    // private file, kept for lack of a Secret Service.
    methods.bindWithReply(QStringLiteral("keychainPlace"), [queue, store, fileName](const MacArguments&, ChannelResult result) {
        queue->submit([store, fileName] {
            const bool inFile = !store->usesDataProtection();
            return ChannelReply::success(QVariantMap{{QStringLiteral("file"), inFile},
                                                     {QStringLiteral("path"), inFile ? fileName : QString()}});
        },
                      result);
    });
}

}  // namespace tarnwick_macos
