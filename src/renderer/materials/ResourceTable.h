#pragma once

// Device objects of the materials. Until they land the resource table is empty.
void R_MaterialResourceTable_Shutdown();
// The table's graphics-report lines; no table is built yet, so its statistics are zero.
void R_MaterialResourceTable_PrintGfxInfo();
// Prints the table's latest frame.
void R_MaterialResourceTable_DumpLatest();
