#pragma once

// The running device's record as the render system reports it; an empty record without one.

#include "renderer/system/RenderSystem.h"

inline const glDeviceConfig_s &R_CapsDeviceConfig() {
	static const glDeviceConfig_s none;
	return renderSystem != nullptr ? renderSystem->GetGLConfig() : none;
}
