#pragma once
// The MQTT password kept out of the site file, so that the site file can be
// readable by the service (a dynamic user) and the secret by it alone:
//   - mqtt.password-file (--mqtt-password-file FILE): a file of its own;
//   - else the credential "mqtt-password" systemd hands over
//     (LoadCredential=, found in $CREDENTIALS_DIRECTORY);
//   - else mqtt.password in the site file, or TUNDREL_MQTT_PASSWORD.

#include "options/command_line.h"

// Reads the password file or the credential into the option mqtt-password
// and says on standard error where it came from. Throws UsageError when two
// sources are given, std::runtime_error when the file cannot be read.
void take_mqtt_password(CommandLine& options);

// The credential's name in the unit file's LoadCredential=.
extern const char mqtt_password_credential[];
