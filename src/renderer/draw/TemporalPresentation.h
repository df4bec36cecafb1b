#pragma once

#include <cstdint>

#include "engine/cvars/CVar.h"

struct viewDef_s;

// The temporal presentation as the scene packets read it. Until it lands, no temporal AA is
// requested and history never changes generation unless a caller (a test) says so.
uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view);
int R_TemporalPresentation_HistoryGeneration();
bool R_TemporalPresentation_TemporalAARequested();

// The frame's temporal presentation state; until it lands nothing is kept from frame to frame.
void R_TemporalPresentation_BeginFrame(int width, int height, bool vrFrame);
void R_TemporalPresentation_RetireFrame();
// Marks the frame being built as read back by a capture; nothing keeps history to protect yet.
void R_TemporalPresentation_MarkCurrentFrameCapture(const char *reason);

extern int r_temporalPresentationHistoryGeneration;
extern bool r_temporalPresentationTemporalAARequested;
extern kaCVar r_temporalAAReactiveEffects;
