#pragma once

#include <QString>

// The pieces of pairing this computer with the user's account that need no service.
namespace pairing {

// A fresh secret: 32 bytes from the system's random source as 64 lower-case hex digits. Throws OmbrixError
// when the source fails.
QString makeVerifier();

// What the service is told of the verifier: the lower-case hex SHA-256 of its text.
QString challenge(const QString& verifier);

// Exactly twelve characters 0–9 and A–F, nothing before or after.
bool isPairingCode(const QString& code);

// The code as the user compares it: three groups of four joined by en dashes.
QString shownCode(const QString& code);

} // namespace pairing
