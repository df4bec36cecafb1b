#pragma once

// The names of the collision contents bits as declarations and tools write them: index 0 is the
// empty set, index n + 1 names bit n. Bits no text names yet hold "".
inline const char *const cm_contentsNameByIndex[] = {
    "none",         // no bits
    "solid",        // 0x1
    "",             // 0x2
    "",             // 0x4
    "playerclip",   // 0x8
    "monsterclip",  // 0x10
    "moveableclip", // 0x20
    "",             // 0x40
    "",             // 0x80
    "body",         // 0x100
    "",             // 0x200
    "corpse",       // 0x400
    "",             // 0x800
    "",             // 0x1000
    "",             // 0x2000
    "",             // 0x4000
    "",             // 0x8000
    "",             // 0x10000
    "",             // 0x20000
    "",             // 0x40000
    "vehicleclip",  // 0x80000
    "",             // 0x100000
    "",             // 0x200000
    "flyclip",      // 0x400000
    "itemclip",     // 0x800000
    "",             // 0x1000000
    "",             // 0x2000000
    "",             // 0x4000000
    "",             // 0x8000000
    "",             // 0x10000000
    "",             // 0x20000000
    "",             // 0x40000000
    "",             // 0x80000000
    nullptr};

