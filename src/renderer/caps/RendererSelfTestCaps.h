#pragma once

// Hand-made capability records the renderer's self-tests decide over.

#include "renderer/caps/RenderBackendCaps.h"

namespace rendererSelfTestCaps {

inline renderBackendCaps_s Context(int major, int minor, rendererContextProfile_t profile) {
	renderBackendCaps_s c{};
	c.valid = true;
	c.majorVersion = major;
	c.minorVersion = minor;
	c.version = static_cast<float>(minor) * 0.1f + static_cast<float>(major);
	c.profile = profile;
	return c;
}

// vbo, fbo, mrt, ubo, vao, instancing, textureArray, sync and mapBufferRange.
inline void AddBaseline(renderBackendCaps_s &c) {
	c.vbo = c.fbo = c.mrt = c.ubo = c.vao = c.instancing = c.textureArray = c.sync = c.mapBufferRange = true;
}

// The GPU-driven group.
inline void AddGpu(renderBackendCaps_s &c) {
	c.computeShader = c.shaderStorageBuffer = c.drawIndirect = c.multiDrawIndirect = c.textureView = true;
}

inline void AddLowOverhead(renderBackendCaps_s &c) {
	c.bufferStorage = c.directStateAccess = c.multiBind = true;
}

} // namespace rendererSelfTestCaps
