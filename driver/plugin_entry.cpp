/*
 * Gives the caller a list holding one provider, a TundrelProvider newly made per call.
 */
#include "framework/plugin_entry.h"

#include "driver/tundrel_provider.h"

std::vector<std::shared_ptr<Provider>> get_providers()
{
    std::vector<std::shared_ptr<Provider>> providers;
    providers.push_back(std::static_pointer_cast<Provider>(std::make_shared<TundrelProvider>()));
    return providers;
}
