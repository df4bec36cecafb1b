#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

class kaDemoFile;
struct renderView_s;

// The render view as demo records carry it.
void R_WriteDemoRenderView(kaDemoFile *demo, const renderView_s &view);

// Typed reads of a demo being played: a short read ends playback with the value kind's reason
// (R_RejectRenderDemo) and returns false.
bool R_ReadDemoInt(kaDemoFile *demo, int &value);
bool R_ReadDemoFloat(kaDemoFile *demo, float &value);
bool R_ReadDemoBool(kaDemoFile *demo, bool &value);
bool R_ReadDemoChar(kaDemoFile *demo, char &value);
bool R_ReadDemoVec3(kaDemoFile *demo, kaVec3 &value);
bool R_ReadDemoVec4(kaDemoFile *demo, kaVec4 &value);
bool R_ReadDemoMat3(kaDemoFile *demo, kaMat3 &value);
