#pragma once
// ComparisonSpec belongs to the map data layer; the painters and the picture cache reach it
// through this header.
#include "providers/comparison_spec.h"
