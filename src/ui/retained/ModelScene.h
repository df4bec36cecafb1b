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
	};
	struct Light {
		double origin[3] = {0.0, 0.0, 0.0};
		double color[3] = {1.0, 1.0, 1.0};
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
};

} // namespace velmor::ui
