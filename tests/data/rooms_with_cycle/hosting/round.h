#pragma once
#include "bus/line.h"
