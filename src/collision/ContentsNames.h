#pragma once

// The names of the collision contents bits as declarations, tools and collision files write them,
// and the bits each name stands for: index 0 "none" (every bit), index n + 1 names bit n. Both
// tables end with an empty entry.
inline const char *const cm_contentsNameByIndex[] = {
    "none",         "solid",         "opaque",       "water",          "playerclip",         "monsterclip",
    "moveableclip", "ikclip",        "blood",        "body",           "shotclip",           "corpse",
    "rendermodel",  "trigger",       "aas_solid",    "aas_obstacle",   "flashlight_trigger", "sightclip",
    "largeshotclip", "notacticalfeatures", "vehicleclip", "areaportal", "nocsg",             "flyclip",
    "itemclip",     "projectileclip", "fog",         "lava",           "slime",              nullptr};

inline const int cm_contentsFlagByIndex[] = {
    -1,        0x1,       0x2,       0x4,       0x8,        0x10,       0x20,       0x40,      0x80,     0x100,
    0x200,     0x400,     0x800,     0x1000,    0x2000,     0x4000,     0x8000,     0x10000,   0x20000,  0x40000,
    0x80000,   0x100000,  0x200000,  0x400000,  0x800000,   0x1000000,  0x2000000,  0x4000000, 0x8000000, 0};

static_assert(sizeof(cm_contentsNameByIndex) / sizeof(cm_contentsNameByIndex[0]) ==
              sizeof(cm_contentsFlagByIndex) / sizeof(cm_contentsFlagByIndex[0]));
