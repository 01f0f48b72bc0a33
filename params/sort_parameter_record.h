/*
** The record layout and the staging record live in common/, where the engine
** reads them; params/ code keeps including them by this name.
*/
#ifndef TOVEL_PARAMS_SORT_PARAMETER_RECORD_H
#define TOVEL_PARAMS_SORT_PARAMETER_RECORD_H

#include "common/sort_parameter_record.h"

#endif
