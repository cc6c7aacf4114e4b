#pragma once

#include "app_controller.h"
#include "service_settings.h"

#include <QString>

// Publishing is a module of its own beside the program, loaded at the first publication: it links the
// network and TLS libraries, which a run that never publishes would otherwise hold from its start.

// The module's entry: a publish function for the service, which lives as long as the program.
extern "C" AppController::Publish* ombrixPublication(const ServiceSettings* service);

// A publish function that loads the module `file`, from the folder of the running program, at its first
// call and hands every publication to it. While the module cannot be loaded each publication fails with a
// message that says so.
AppController::Publish publicationOnFirstUse(QString file, ServiceSettings service);
