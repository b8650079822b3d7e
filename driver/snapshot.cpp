#include "driver/tundrel.h"

void Tundrel::GenJsonData() {}
