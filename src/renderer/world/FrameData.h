#pragma once

// The front end's frame memory and the services the render system installs for its neighbours.
// Until the render world lands no frame data is ever allocated.

// Frees both frame datas and the surfaces whose release was deferred.
void R_ShutdownFrameData();
// Frees the entries of the stereo GUI share.
void R_ShutdownStereoGuiShare();
// Installs the renderer's static allocation callbacks into the image tools.
void R_InstallImageToolsHooks();
// The slot (0 or 1) of the frame data the calling thread works on; 0 while there is none.
int R_BackEndFrameDataSlot();
