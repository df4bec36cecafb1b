#pragma once

/*
	A test hook: with VELMOR_CLASSIC_INTERACTION_DUMP=PATH set, the interaction phase of the first
	world view is drawn once more, light by light, into a float target of its own over the view's
	depth pass drawn again there, and each light's sum is written to PATH. The frame on screen is
	drawn as without it. Nothing reads it in play.
*/

struct drawSurf_s;
struct viewDef_s;

// Call before the view's interaction phase, with the view's surfaces and its depth pass, which
// fills the target's depth as it filled the window's; does nothing once it has fired.
void RB_ARB2_DumpInteractionsForTest(const viewDef_s *view, drawSurf_s **surfaces, int count,
                                     void (*fillDepth)(drawSurf_s **surfaces, int count));
