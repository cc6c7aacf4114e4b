#pragma once

#include "publication/publisher.h"
#include "service_settings.h"

// Where this build of the program publishes: the one setting that differs between the program and its
// end-to-end test build, which talks to the test service. Read at start.
ServiceSettings serviceSettings();
// The publisher's settings for that service. Made only when a publication starts: the TLS set-up they
// hold loads libraries that a run which never publishes has no use for.
PublisherSettings publisherSettings(const ServiceSettings& service);
