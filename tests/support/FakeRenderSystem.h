#pragma once

#include "renderer/RenderSystem.h"

// A render system whose device reports the capability record a test gives it.
class FakeRenderSystem : public kaRenderSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	const glconfig_t &GetGLConfig() const override { return config; }
	glconfig_t config;
};
