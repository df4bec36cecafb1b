#pragma once

#include <cstdint>

class kaImage;
struct viewDef_s;

/*
	The render command list as the scene packets' legacy bridge walks it. Until the command
	buffer lands, a list is a chain of these records that whoever queues commands (the tests) links.
*/
enum renderCommand_t {
	RC_NOP = 0,
	RC_DRAW_VIEW,
	RC_SET_BUFFER,
	RC_COPY_RENDER,
	RC_SWAP_BUFFERS,
	RC_SPECIAL_EFFECTS,
	RC_SET_RENDER_TARGET,
	RC_RESOLVE_MSAA,
	RC_CLEAR_TARGET,
	RC_POST_SOURCE_SIZE,
	RC_POST_COLOR_SPACE,
	RC_SMAA_QUALITY,
	RC_RESOLVE_TEMPORAL
};

struct renderCommandRecord_s {
	renderCommand_t commandId = RC_NOP;
	const renderCommandRecord_s *next = nullptr;
	const viewDef_s *viewDef = nullptr; // draw view, special effects
	const kaImage *image = nullptr;     // copy render
	int32_t x = 0, y = 0, imageWidth = 0, imageHeight = 0;
	int32_t cubeFace = 0; // copy parameter
	bool useDepth = false; // copy flag
	int32_t specialEffectsMask = 0;
};
