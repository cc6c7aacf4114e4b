/*
 * Reads the service settings from a default-constructed store, afresh on each call.
 */
#include "platform/user_defaults.h"
#include "publisher_settings.h"

ServiceSettings serviceSettings() {
    return ServiceSettings::read(platform::UserDefaults());
}
