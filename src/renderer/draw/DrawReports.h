#pragma once

// The graphics report's line of volumetric lighting. Until it lands its state is all zero.
void R_Volumetric_PrintStatus();
