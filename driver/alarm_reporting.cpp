#include "driver/tundrel.h"

void Tundrel::RunCheckThreshold() {}
