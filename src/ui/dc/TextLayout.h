#pragma once

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"

// A rectangle text laid out once and drawn from then on, until something the layout depends on
// changes: a long text costs its length once per change rather than every frame.
struct kaTextLayout {
	struct line_t {
		kaStr text;
		float x = 0.0f;
		float y = 0.0f;
	};
	kaList<line_t> lines;
	// What the lines were laid out for.
	bool valid = false;
	const void *source = nullptr;
	unsigned int generation = 0;
	const void *font = nullptr;
	int fontsRestarts = 0;
	int fontsCodePage = 0;
	int icons = 0;
	float scale = 0.0f;
	int textAlign = 0;
	kaRectangle rect;
	bool wrap = false;
	float letterSpacing = 0.0f;
	bool breakAnywhere = false;
	// How often the text was laid out.
	int passes = 0;
};
