// dual_unit.cc: the DUAL names' tables of calls, as the agent installs them
// for the units that reach DUAL names without linking them.

#include "dual_names.h"
#include "pending_units.h"

extern "C" const DualNameCalls DualNameUnit = {
    DUAL_ConvertDataSetNameList,
    DUAL_ConvertName,
};

extern "C" const DravLayerCalls DravLayerUnit = {
    GetMntPointFromVolume,
    GetVolumeFromMntPt,
};
