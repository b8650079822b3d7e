#pragma once
#include "hosting/round.h"
