#pragma once

#include <string>
#include <vector>

namespace velmor::ui {

// A model preview as a retained document resolves it; the retained host copies it into a render
// window. Part 0 is the root, parts 1 and 2 hang on joints of it.
struct ModelScene {
	struct Part {
		std::string model;
		std::string skin;
		std::string anim;
		std::string animClass;
		std::string joint;

		bool operator==(const Part &) const = default;
	};
	struct Light {
		double origin[3] = {0.0, 0.0, 0.0};
		double color[3] = {1.0, 1.0, 1.0};

		bool operator==(const Light &) const = default;
	};
	std::vector<Part> parts;   // at most three
	std::vector<Light> lights; // at most five
	double origin[3] = {0.0, 0.0, 0.0};
	double rotation[3] = {0.0, 0.0, 0.0}; // pitch, yaw, roll in degrees
	double camera[3] = {-128.0, 0.0, 0.0};
	double outlineColor[4] = {0.0, 0.0, 0.0, 0.0};
	double rimlightColor[4] = {0.0, 0.0, 0.0, 0.0};
	double brightSkinColor[4] = {0.0, 0.0, 0.0, 0.0};
	double fov = 90.0;
	double outlineWidth = 2.0;

	// What a host asks before it renders again: strings byte-wise and doubles with ==, so a NaN
	// anywhere makes two scenes unequal and the scene is rendered afresh.
	bool operator==(const ModelScene &) const = default;
};

using ModelPart = ModelScene::Part;
using ModelLight = ModelScene::Light;

} // namespace velmor::ui
