#include "publisher_settings.h"

PublisherSettings publisherSettings() {
    return {};
}
