/*
 * Takes default publisher settings and lets the service fill in its own.
 */
#include "publisher_settings.h"

PublisherSettings publisherSettings(const ServiceSettings& service) {
    PublisherSettings settings;
    service.applyTo(settings);
    return settings;
}
