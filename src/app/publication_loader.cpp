/*
 * Defers loading the publication module until something is published. Copies of the returned
 * function share one slot, which `load` fills with the module's own publish function; later calls
 * go straight to that.
 */
#include "platform/errors.h"
#include "publication_module.h"

#include <QCoreApplication>
#include <QFile>
#include <dlfcn.h>
#include <memory>

namespace {

AppController::Publish load(const QString& file, const ServiceSettings& service) {
    const QString path = QCoreApplication::applicationDirPath() + u'/' + file;
    // Never closed: the publish function, and the coroutines it starts, run the module's code.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<decltype(&ombrixPublication)>(::dlsym(module, "ombrixPublication"))
               : nullptr;
    // Null either because the module did not open or because it lacks the entry symbol.
    if (!entry)
        throw OmbrixError(QStringLiteral("Публикация недоступна: не удалось загрузить ") + path + u'.');
    // The entry hands over a heap object: its content is moved out and the emptied shell deleted
    // here.
    const std::unique_ptr<AppController::Publish> publish(entry(&service));
    return std::move(*publish);
}

} // namespace

AppController::Publish publicationOnFirstUse(QString file, ServiceSettings service) {
    auto loaded = std::make_shared<AppController::Publish>();
    return [loaded, file = std::move(file),
            service = std::move(service)](QByteArray png, std::function<void(const QString&)> status,
                                          platform::CancellationToken cancel) {
        // A load that throws leaves the slot empty, so the next publication tries again.
        if (!*loaded)
            *loaded = load(file, service);
        return (*loaded)(std::move(png), std::move(status), std::move(cancel));
    };
}
