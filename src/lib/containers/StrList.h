/*
 * Gives kaList of kaStr a short name, a plain alias rather than a new type.
 */
#pragma once

#include "lib/strings/Str.h"
#include "lib/containers/List.h"

typedef kaList<kaStr> kaStrList;
