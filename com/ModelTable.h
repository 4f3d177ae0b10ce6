#pragma once
// The model table lives with the shared helpers (the save jobs name models
// too); the device core keeps its include.
#include "base/ModelTable.h"
