#pragma once

// The graphics report's line of the modern shadow planner. Until it lands its statistics are all
// zero.
void R_ModernShadowPlanner_PrintGfxInfo();
