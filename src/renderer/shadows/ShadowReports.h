#pragma once

// The graphics report's line of parallax. Until it lands its statistics are all zero.
void R_Parallax_PrintInfo();
