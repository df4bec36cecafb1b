#pragma once

#include <cstdint>

#include "platform/RenderWindowServices.h"

// What the capability probe found in the current context; a zeroed record stands for no context.
// The device record keeps the live copy, so the layout is shared with renderer modules.
struct renderBackendCaps_s {
	bool valid;
	int32_t majorVersion;
	int32_t minorVersion;
	float version;
	rendererContextProfile_t profile;
	bool debugContext;
	bool forwardCompatible;
	bool fixedFunction;
	bool arbVertexProgram;
	bool arbFragmentProgram;
	bool glslObjects;
	bool glsl;
	bool vbo;
	bool pbo;
	bool fbo;
	bool mrt;
	bool srgbTexture;
	bool srgbFramebuffer;
	bool ubo;
	bool vao;
	bool instancing;
	bool textureArray;
	bool timerQuery;
	bool sync;
	bool mapBufferRange;
	bool bufferStorage;
	bool textureStorage;
	bool directStateAccess;
	bool multiBind;
	bool computeShader;
	bool shaderStorageBuffer;
	bool drawIndirect;
	bool multiDrawIndirect;
	bool textureView;
	bool glSpirv;
	bool bindlessTexture;
	bool debugOutput;
	int32_t maxTextureSize;
	int32_t maxTextureUnits;
	int32_t maxTextureCoords;
	int32_t maxTextureImageUnits;
	int32_t maxDrawBuffers;
	int32_t maxColorAttachments;
};

// The features the selected tier turns on; passed by value.
struct renderFeatureSet_s {
	bool legacyBridge;
	bool modern;
	bool gl41;
	bool gpuDriven;
	bool lowOverhead;
	bool persistentUploads;
	bool dsa;
	bool multiBind;
	bool bindless;
	bool shaderLibrary;
	bool scenePackets;
	bool renderGraph;
};
