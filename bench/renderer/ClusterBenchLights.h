#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "renderer/world/view/ViewRecords.h"

// A full-HD view lit by seeded random lights, three in four of them points, with screen
// rectangles of 16 to 600 pixels at depths of 10 to 3000 units: the scene the cluster
// benchmarks bin.
inline void ClusterBenchLights(viewDef_s &view, std::vector<viewLight_s> &lights, unsigned seed, int width,
                               int height) {
	view.viewportRect.left = view.viewportRect.bottom = 0;
	view.viewportRect.right = width - 1;
	view.viewportRect.top = height - 1;
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), extent(16, 600);
	std::uniform_real_distribution<float> depth(10.0f, 3000.0f), radius(20.0f, 400.0f);
	for (size_t i = 0; i < lights.size(); i++) {
		viewLight_s &l = lights[i];
		l.next = i + 1 < lights.size() ? &lights[i + 1] : nullptr;
		l.isPoint = i % 4 != 0;
		l.globalOrigin = kaVec3(depth(rng), 0.0f, 0.0f);
		l.radius = kaVec3(radius(rng), 0.0f, 0.0f);
		l.clipRect.left = int16_t(x(rng));
		l.clipRect.bottom = int16_t(y(rng));
		l.clipRect.right = int16_t(std::min(width - 1, l.clipRect.left + extent(rng)));
		l.clipRect.top = int16_t(std::min(height - 1, l.clipRect.bottom + extent(rng)));
	}
	view.lights = lights.data();
}
