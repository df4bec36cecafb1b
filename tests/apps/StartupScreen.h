#pragma once

// The client's screen before a map runs: the demo's splash picture, its two halves (30, 34, 50) and
// (60, 66, 90), stretched over the window, which hides the frame's clear colour.

#include <cstdio>
#include <string>
#include <vector>

// Given a 640 x 480 dump's colours ("size WxH", then "rrggbb COUNT" lines), whether each half of the
// splash covers at least 45% of the window and the clear colour shows nowhere.
inline bool ShowsTheSplashScreen(const std::vector<std::string> &colours, const std::string &clear) {
	if (colours.empty() || colours[0] != "size 640x480") {
		return false;
	}
	long dark = 0, light = 0;
	for (size_t i = 1; i < colours.size(); i++) {
		char rgb[8] = {};
		long count = 0;
		if (std::sscanf(colours[i].c_str(), "%6s %ld", rgb, &count) != 2 || rgb == clear) {
			return false;
		}
		dark += std::string(rgb) == "1e2232" ? count : 0;
		light += std::string(rgb) == "3c425a" ? count : 0;
	}
	return dark * 100 >= 640 * 480 * 45 && light * 100 >= 640 * 480 * 45;
}

// The demo's main menu, which follows the splash screen once the client is up: its desktop's
// colour covers three quarters of the window or more, and the clear colour shows nowhere. The menu draws the pointer,
// whose outline is black: a black clear colour may match the outline's few dozen pixels, while a
// clear showing through the menu would cover far more than 0.1% of the window.
inline bool ShowsTheMainMenu(const std::vector<std::string> &colours, const std::string &clear) {
	if (colours.empty() || colours[0] != "size 640x480") {
		return false;
	}
	long desktop = 0;
	for (size_t i = 1; i < colours.size(); i++) {
		char rgb[8] = {};
		long count = 0;
		if (std::sscanf(colours[i].c_str(), "%6s %ld", rgb, &count) != 2) {
			return false;
		}
		if (rgb == clear && (clear != "000000" || count * 1000 > 640 * 480)) {
			return false;
		}
		desktop += std::string(rgb) == "141a29" ? count : 0;
	}
	// The menu's title, items, labels and option controls cover about a sixth of it.
	return desktop * 100 >= 640 * 480 * 75;
}

// Without a map the window shows the splash screen and then the main menu.
inline bool ShowsTheStartUpScreen(const std::vector<std::string> &colours, const std::string &clear) {
	return ShowsTheSplashScreen(colours, clear) || ShowsTheMainMenu(colours, clear);
}

inline std::string JoinedLines(const std::vector<std::string> &lines) {
	std::string all;
	for (const std::string &line : lines) {
		all += line + "\n";
	}
	return all;
}
