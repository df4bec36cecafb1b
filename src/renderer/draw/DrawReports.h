#pragma once

// The graphics report's lines of back-end drawing: volumetric lighting and PBR. Until they land
// their state is all zero.
void R_Volumetric_PrintStatus();
void RB_GLPBR_PrintInfo();
