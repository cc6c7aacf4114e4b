// The publication module's entry.
#include "publication_module.h"

#include "publisher_settings.h"

// The caller owns the returned object and must delete it. `service` is read only during this call;
// the publisher lives as long as any copy of the function.
extern "C" Q_DECL_EXPORT AppController::Publish* ombrixPublication(const ServiceSettings* service) {
    const auto publisher = std::make_shared<Publisher>(publisherSettings(*service));
    return new AppController::Publish([publisher](QByteArray png, std::function<void(const QString&)> status,
                                                  platform::CancellationToken cancel) {
        return publisher->share(std::move(png), std::move(status), std::move(cancel));
    });
}
