#pragma once
#include "framework/provider.h"

#include <memory>
#include <vector>

// The plug-in's entry point, exported unmangled so that the host finds it by
// name. C++ types cross the boundary: host and plug-in share one C++ ABI.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" std::vector<std::shared_ptr<Provider>> get_providers();
#ifdef __clang__
#pragma clang diagnostic pop
#endif
