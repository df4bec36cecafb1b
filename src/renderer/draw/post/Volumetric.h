#pragma once

// Registers the volumetric-lighting console commands.
void R_Volumetric_RegisterCommands();
