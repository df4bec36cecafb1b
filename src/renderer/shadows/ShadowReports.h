#pragma once

// The graphics report's lines of parallax and the modern shadow planner. Until they land their
// statistics are all zero.
void R_Parallax_PrintInfo();
void R_ModernShadowPlanner_PrintGfxInfo();
