#include "publisher_settings.h"

#include "platform/user_defaults.h"
#include "service_settings.h"

PublisherSettings publisherSettings() {
    PublisherSettings settings;
    ServiceSettings::read(platform::UserDefaults()).applyTo(settings);
    return settings;
}
