#pragma once

// The graphics report's line of the PBR path; until it lands its state is all zero.
void RB_GLPBR_PrintInfo();
