#include "publisher_settings.h"

#include "platform/user_defaults.h"

ServiceSettings serviceSettings() {
    return ServiceSettings::read(platform::UserDefaults());
}

PublisherSettings publisherSettings(const ServiceSettings& service) {
    PublisherSettings settings;
    service.applyTo(settings);
    return settings;
}
