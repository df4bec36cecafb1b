#pragma once

// Device objects of the materials. Until they land the resource table is empty and no
// framebuffer-copy object exists.
void R_MaterialResourceTable_Shutdown();
void R_PurgeFramebufferCopyFBOs();
