#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "renderer/classic/GpuSkinning.h"
#include "lib/geometry/DrawVert.h"

// Random bind-pose vertices, four-slot skinning vertices and joint palettes for the checks that pose
// the same vertices on the GPU and the processor: vertex i uses 1 + i % 4 of its slots.
inline void RandomSkinnedVertex(std::mt19937 &rng, int index, int numJoints, kaDrawVert &vert,
                                gpuSkinningVertex_s &skin) {
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
	std::uniform_real_distribution<float> weight(0.05f, 1.0f);
	vert.Clear();
	vert.xyz.Set(unit(rng), unit(rng), unit(rng));
	vert.normal.Set(unit(rng), unit(rng), unit(rng));
	vert.tangents[0].Set(unit(rng), unit(rng), unit(rng));
	vert.tangents[1].Set(unit(rng), unit(rng), unit(rng));
	vert.st.Set(unit(rng), unit(rng));
	for (int k = 0; k < 4; k++) {
		vert.color[k] = uint8_t(rng());
		vert.auxBytes[k] = uint8_t(rng());
	}
	skin = {};
	for (int k = 0; k < 1 + index % 4; k++) {
		skin.joints[k] = int32_t(rng() % uint32_t(numJoints));
		skin.weights[k] = weight(rng);
	}
}

// Twelve floats a joint, each in -1..1.
inline std::vector<float> RandomJointPalette(std::mt19937 &rng, int numJoints) {
	std::uniform_real_distribution<float> value(-1.0f, 1.0f);
	std::vector<float> palette(size_t(numJoints) * 12);
	for (float &f : palette) {
		f = value(rng);
	}
	return palette;
}
