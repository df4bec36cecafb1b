#pragma once

// Device objects of the materials. Until they land the resource table is empty and no
// framebuffer-copy object exists.
void R_MaterialResourceTable_Shutdown();
void R_PurgeFramebufferCopyFBOs();
// The table's graphics-report lines; no table is built yet, so its statistics are zero.
void R_MaterialResourceTable_PrintGfxInfo();
// Prints the table's latest frame.
void R_MaterialResourceTable_DumpLatest();
