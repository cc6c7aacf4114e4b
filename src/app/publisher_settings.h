#pragma once

#include "publication/publisher.h"

// Where this build of the program publishes: the one setting that differs between the program and its
// end-to-end test build, which talks to the test service.
PublisherSettings publisherSettings();
