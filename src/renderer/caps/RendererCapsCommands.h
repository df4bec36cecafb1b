#pragma once

#include "lib/text/CmdArgs.h"

// The console commands that run the capability self-tests. Each warns when its test fails; the
// test prints its own details.
void R_RendererTierSelfTest_f(const kaCmdArgs &args);
void R_RendererTierContractSelfTest_f(const kaCmdArgs &args);
void R_RendererContextLadderSelfTest_f(const kaCmdArgs &args);
void R_RendererCompatibilityGatesSelfTest_f(const kaCmdArgs &args);
void R_RendererDefaultPromotionSelfTest_f(const kaCmdArgs &args);
void R_RendererDefaultSafetySelfTest_f(const kaCmdArgs &args);
