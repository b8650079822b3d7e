/*
 * Settles where the MQTT password comes from and puts it among the options as a default. A named
 * file comes first; the systemd credential is looked at only where neither a file nor a password
 * was given.
 */
#include "site/secrets.h"

#include "hosting/say.h"
#include "text/bounded_file.h"

#include <unistd.h>

#include <cstdlib>

const char mqtt_password_credential[] = "mqtt-password";

namespace {

// A password is a line; an editor's final line feed is no part of it.
constexpr std::size_t max_password_bytes = 4096;

std::string password_in(const std::string& path)
{
    std::string text = read_bounded(path, max_password_bytes, "cannot read the MQTT password file " + path + ": ");
    // Takes off every line end at the end of the text, so "secret\r\n" gives "secret".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

void take_mqtt_password(CommandLine& options)
{
    std::string file = options.get("mqtt-password-file");
    if (!options.has("mqtt")) {
        if (!file.empty())
            throw UsageError("an MQTT password file goes with --mqtt URL (mqtt.url)");
        return;
    }
    if (!file.empty() && options.has("mqtt-password"))
        throw UsageError("give the MQTT password in one place: mqtt.password or mqtt.password-file");
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (file.empty() && !options.has("mqtt-password") && credentials != nullptr && *credentials != '\0') {
        const std::string credential = std::string(credentials) + "/" + mqtt_password_credential;
        // Asks only whether the file exists: a credential that is there but cannot be read then
        // fails in password_in instead of being passed over.
        if (access(credential.c_str(), F_OK) == 0)
            file = credential;
    }
    if (file.empty())
        return;
    options.add_defaults({{"mqtt-password", password_in(file)}});
    say() << "MQTT password from " << file << "\n";
}
