#pragma once
#include "vocabulary/unit.h"
